' Settings, values and a failure through late binding: the argument is the
' HOST text of an echoing server.
Dim linker, result
Set linker = CreateObject("Oskiva.Linker")
WScript.Echo "CodePage=" & linker.CodePage
linker.CodePage = 949
WScript.Echo "CodePage=" & linker.CodePage
linker.CodePage = 65001

result = linker.StartAction()
WScript.Echo "empty=" & result
WScript.Echo "ErrMsg=" & linker.ErrMsg

linker.HOST = WScript.Arguments(0)
linker.SetField "Greeting", "char", 5, "HELLO"
linker.RspLen = 5
result = linker.StartAction()
WScript.Echo "result=" & result
WScript.Echo "GetVal=" & linker.GetVal("greeting")
WScript.Echo "GetRspVal=" & linker.GetRspVal()
WScript.Echo "Missing=[" & linker.GetVal("missing") & "]"
WScript.Echo "ErrMsg=" & linker.ErrMsg
WScript.Echo "END"
WScript.Quit 0
