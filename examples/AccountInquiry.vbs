' Account inquiry: one request/response exchange with a host, from VBScript.
'
'   cscript //nologo AccountInquiry.vbs [host:port [tls | FINGERPRINT]]
'
' The host defaults to 127.0.0.1:7000. With a second argument the exchange
' runs over TLS: "tls" checks the host's certificate against this machine's
' trust store and the host's name; a SHA-256 fingerprint (AB:CD:... or
' ABCD...) trusts exactly the certificate that has it.
'
' The request and the reply share one layout of 48 bytes, numbers in network
' byte order (big-endian):
'   MsgType  char     4   "AQ01"
'   Branch   numeric  2
'   Teller   numeric  4
'   Account  char    12
'   Balance  numeric  8   0 in the request, the balance in the reply
'   Holder   char    16   empty in the request, the holder's name in the reply
'   Status   numeric  2   0 in the request, the host's status in the reply
' Exit code: 0 success, 1 the exchange failed, 2 the object cannot be created.
Option Explicit

Dim hostText, linker, result, name
hostText = "127.0.0.1:7000"
If WScript.Arguments.Count > 0 Then hostText = WScript.Arguments(0)

On Error Resume Next
Set linker = CreateObject("Oskiva.Linker")
If Err.Number <> 0 Then
    ' 429 "ActiveX component can't create object": not registered, or
    ' registered for the other bitness only.
    WScript.Echo "Cannot create Oskiva.Linker: error " & Err.Number & " " & Err.Description
    WScript.Echo "Register it first (as administrator): regsvr32 Oskiva.DLL"
    WScript.Quit 2
End If
On Error GoTo 0

linker.SetField "MsgType", "char", 4, "AQ01"
linker.SetField "Branch", "numeric", 2, "17"
linker.SetField "Teller", "numeric", 4, "90210"
linker.SetField "Account", "char", 12, "300124567890"
linker.SetField "Balance", "numeric", 8, "0"
linker.SetField "Holder", "char", 16, ""
linker.SetField "Status", "numeric", 2, "0"
linker.ApplyNetworkByteOrder
linker.HOST = hostText
linker.RspLen = 48
If WScript.Arguments.Count > 1 Then
    linker.Tls = True
    If LCase(WScript.Arguments(1)) <> "tls" Then linker.TlsCertificateHash = WScript.Arguments(1)
End If

result = linker.StartAction()
WScript.Echo "result=" & result
If result <> 0 Then
    WScript.Echo "ErrMsg=" & linker.ErrMsg
    WScript.Quit 1
End If

For Each name In Array("MsgType", "Branch", "Teller", "Account", "Balance", "Holder", "Status")
    WScript.Echo name & "=" & linker.GetVal(name)
Next
' The raw reply up to its first zero byte: here the text before the
' big-endian Branch number, whose first byte is zero.
WScript.Echo "GetRspVal=" & linker.GetRspVal()
WScript.Quit 0
