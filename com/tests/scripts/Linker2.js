// ILinker2's members by name from JScript: four ASCII digits in front that
// count themselves, and a reply in a layout of its own. The argument is the
// HOST text of a peer that answers "0011" "XYZ" 00 00 01 00.
var linker = new ActiveXObject("Oskiva.Linker");
linker.HOST = WScript.Arguments(0);
linker.SetField("Code", "char", 2, "AB");
linker.SetReplyField("Tag", "char", 3);
linker.SetReplyField("Amount", "numeric", 4);
linker.ApplyNetworkByteOrder();
linker.Framing = "ASCII4";
linker.FramingCountsPrefix = true;
WScript.Echo("Framing=" + linker.Framing + " FramingCountsPrefix=" + linker.FramingCountsPrefix +
             " " + typeof linker.FramingCountsPrefix);
var result = linker.StartAction();
WScript.Echo("result=" + result);
WScript.Echo("Tag=" + linker.GetVal("Tag") + " Amount=" + linker.GetVal("Amount"));
WScript.Echo("ReplyLength=" + linker.ReplyLength);
WScript.Echo("GetRspHex=" + linker.GetRspHex());
WScript.Echo("GetValHex=" + linker.GetValHex("TAG"));
WScript.Echo("END");
WScript.Quit(result == 0 ? 0 : 1);
