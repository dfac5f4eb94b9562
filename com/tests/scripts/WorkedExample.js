// The encoder's worked example through late binding: arguments are the
// HOST text and "network" for network byte order or "host" for the default.
var linker = new ActiveXObject("Oskiva.Linker");
linker.HOST = WScript.Arguments(0);
linker.SetField("Len", "numeric", 2, "258");
linker.SetField("Name", "char", 8, "ABC");
linker.SetField("Amount", "numeric", 4, "-2");
if (WScript.Arguments(1) == "network") linker.ApplyNetworkByteOrder();
linker.RspLen = 14;
var result = linker.StartAction();
WScript.Echo("result=" + result);
WScript.Echo("Len=" + linker.GetVal("len"));
WScript.Echo("Name=" + linker.GetVal("NAME"));
WScript.Echo("Amount=" + linker.GetVal("Amount"));
WScript.Echo("ErrMsg=" + linker.ErrMsg);
WScript.Echo("END");
WScript.Quit(result == 0 ? 0 : 1);
