' Statement summary: a host record with a zoned count and a packed amount,
' from VBScript.
'
'   cscript //nologo StatementSummary.vbs [host:port]      (default 127.0.0.1:7000)
'
' 30 bytes each way, the reply in the request's layout, numbers in network
' byte order:
'   MsgType  text 4       "SS01", padded with spaces
'   Account  text 12      the account
'   Entries  zoned 5      the count of entries, as ASCII digits ("00042")
'   Total    packed:2 7   their total, a packed decimal with 2 decimals
'   Status   int 2        0: found
' The component writes and reads the digits, the signs and the decimal point:
' the script gives and gets plain decimal text. Exit code: 0 the host
' answered (Status tells how), 1 a value was refused or the exchange failed,
' 2 the object cannot be created.
Option Explicit

Dim hostText, linker, result, name
hostText = "127.0.0.1:7000"
If WScript.Arguments.Count > 0 Then hostText = WScript.Arguments(0)

On Error Resume Next
Set linker = CreateObject("Oskiva.Linker")
If Err.Number <> 0 Then
    WScript.Echo "Cannot create Oskiva.Linker: error " & Err.Number & " " & Err.Description
    WScript.Echo "Register it first (as administrator): regsvr32 Oskiva.DLL"
    WScript.Quit 2
End If
On Error GoTo 0

' SetField says at once when a value does not fit its type (0: it does).
result = 0
result = result Or linker.SetField("MsgType", "text", 4, "SS01")
result = result Or linker.SetField("Account", "text", 12, "300124567890")
result = result Or linker.SetField("Entries", "zoned", 5, "0")
result = result Or linker.SetField("Total", "packed:2", 7, "0")
result = result Or linker.SetField("Status", "int", 2, "0")
If result <> 0 Then
    WScript.Echo "ErrMsg=" & linker.ErrMsg
    WScript.Quit 1
End If
linker.ApplyNetworkByteOrder
linker.HOST = hostText
linker.RspLen = 30

result = linker.StartAction()
WScript.Echo "result=" & result
If result <> 0 Then
    WScript.Echo "ErrMsg=" & linker.ErrMsg
    WScript.Quit 1
End If
For Each name In Array("MsgType", "Account", "Entries", "Total", "Status")
    WScript.Echo name & "=" & linker.GetVal(name)
Next
WScript.Quit 0
