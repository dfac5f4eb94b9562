// Account inquiry: one request/response exchange with a host, from JScript.
//
//   cscript //nologo AccountInquiry.js [host:port]      (default 127.0.0.1:7000)
//
// The layout is that of AccountInquiry.vbs: 48 bytes, numbers big-endian.
// Exit code: 0 success, 1 the exchange failed, 2 the object cannot be created.
var hostText = WScript.Arguments.length > 0 ? WScript.Arguments(0) : "127.0.0.1:7000";

var linker;
try {
    linker = new ActiveXObject("Oskiva.Linker");
} catch (e) {
    // -2146827859 (0x800A01AD) "Automation server can't create object":
    // not registered, or registered for the other bitness only.
    WScript.Echo("Cannot create Oskiva.Linker: error " + e.number + " " + e.description);
    WScript.Echo("Register it first (as administrator): regsvr32 Oskiva.DLL");
    WScript.Quit(2);
}

var fields = [
    // name, type, width in bytes, value sent
    ["MsgType", "char", 4, "AQ01"],
    ["Branch", "numeric", 2, "17"],
    ["Teller", "numeric", 4, "90210"],
    ["Account", "char", 12, "300124567890"],
    ["Balance", "numeric", 8, "0"],
    ["Holder", "char", 16, ""],
    ["Status", "numeric", 2, "0"]
];
for (var i = 0; i < fields.length; i++) {
    var f = fields[i];
    linker.SetField(f[0], f[1], f[2], f[3]);
}
linker.ApplyNetworkByteOrder();
linker.HOST = hostText;
linker.RspLen = 48;

var result = linker.StartAction();
WScript.Echo("result=" + result);
if (result != 0) {
    WScript.Echo("ErrMsg=" + linker.ErrMsg);
    WScript.Quit(1);
}
for (var i = 0; i < fields.length; i++) {
    WScript.Echo(fields[i][0] + "=" + linker.GetVal(fields[i][0]));
}
WScript.Echo("GetRspVal=" + linker.GetRspVal());
WScript.Quit(0);
