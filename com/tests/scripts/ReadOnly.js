// Accessors the type library does not declare fail in the automation layer.
var linker = new ActiveXObject("Oskiva.Linker");
try { linker.ErrMsg = "x"; WScript.Echo("ErrMsg write accepted"); } catch (e) { WScript.Echo("ErrMsg write refused"); }
try { var h = linker.HOST; WScript.Echo("HOST read accepted"); } catch (e) { WScript.Echo("HOST read refused"); }
WScript.Echo("ErrMsg=" + linker.ErrMsg);
WScript.Echo("END");
WScript.Quit(0);
