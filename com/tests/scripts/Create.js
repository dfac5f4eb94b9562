// Whether this script host can create the object: "created", or "not
// created" with the error number.
try {
    new ActiveXObject("Oskiva.Linker");
    WScript.Echo("created");
} catch (e) {
    WScript.Echo("not created " + (e.number >>> 0).toString(16));
}
WScript.Echo("END");
WScript.Quit(0);
