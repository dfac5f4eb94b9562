' Balance inquiry: a host whose messages carry their length in front and
' whose reply has a layout of its own, from VBScript.
'
'   cscript //nologo BalanceInquiry.vbs [host:port]      (default 127.0.0.1:7000)
'
' Each message starts with its length in two bytes, big-endian, not counting
' those two (Framing "binary2"). Numbers in network byte order.
'   request, 16 bytes:  MsgType char 4 "BQ01", Account char 12
'   reply, 42 bytes:    MsgType char 4 "BR01", Status numeric 2 (0: found),
'                       Account char 12, Balance numeric 8, Holder char 16
' A host that refuses the inquiry answers with MsgType and Status only: that
' short reply is data, not an error, and the fields it does not reach read
' empty. Exit code: 0 the host answered (Status tells how), 1 the exchange
' failed, 2 the object cannot be created.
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

linker.SetField "MsgType", "char", 4, "BQ01"
linker.SetField "Account", "char", 12, "300124567890"
linker.SetReplyField "MsgType", "char", 4
linker.SetReplyField "Status", "numeric", 2
linker.SetReplyField "Account", "char", 12
linker.SetReplyField "Balance", "numeric", 8
linker.SetReplyField "Holder", "char", 16
linker.ApplyNetworkByteOrder
linker.Framing = "binary2"
linker.HOST = hostText

result = linker.StartAction()
WScript.Echo "result=" & result
If result <> 0 Then
    WScript.Echo "ErrMsg=" & linker.ErrMsg
    WScript.Quit 1
End If
WScript.Echo "ReplyLength=" & linker.ReplyLength
For Each name In Array("MsgType", "Status", "Account", "Balance", "Holder")
    WScript.Echo name & "=" & linker.GetVal(name)
Next
WScript.Quit 0
