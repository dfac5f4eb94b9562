' ILinker2's members by name from VBScript: a request with a two-byte length
' in front, a reply in a layout of its own, hexadecimal reads and
' ClearFields. The argument is the HOST text of a peer that answers
' 00 07 "XYZ" 00 00 01 00.
Dim linker, result
Set linker = CreateObject("Oskiva.Linker")
WScript.Echo "new: Framing=[" & linker.Framing & "] FramingCountsPrefix=" & linker.FramingCountsPrefix & _
    " ReplyLength=" & linker.ReplyLength & " GetRspHex=[" & linker.GetRspHex() & "]"
linker.HOST = WScript.Arguments(0)
linker.SetField "Code", "char", 2, "AB"
linker.SetReplyField "Tag", "char", 3
linker.SetReplyField "Amount", "numeric", 4
linker.ApplyNetworkByteOrder
linker.Framing = "binary2"
result = linker.StartAction()
WScript.Echo "result=" & result
WScript.Echo "Tag=" & linker.GetVal("Tag") & " Amount=" & linker.GetVal("amount")
WScript.Echo "ReplyLength=" & linker.ReplyLength
WScript.Echo "GetRspHex=" & linker.GetRspHex()
WScript.Echo "GetValHex=" & linker.GetValHex("Amount")
linker.ClearFields
WScript.Echo "cleared: ReplyLength=" & linker.ReplyLength & " GetRspHex=[" & linker.GetRspHex() & _
    "] Tag=[" & linker.GetVal("Tag") & "] Framing=" & linker.Framing
linker.Framing = "binary3"
linker.SetField "Code", "char", 2, "AB"
WScript.Echo "refused=" & linker.StartAction() & " " & linker.ErrMsg
WScript.Echo "END"
WScript.Quit 0
