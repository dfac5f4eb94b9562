// codegen: a small client for a layout, in one of the languages that create
// Oskiva.Linker, so that the layout file and the scripts cannot drift apart.
// Every text of the layout reaches the client as a string literal escaped
// for its language: a layout is outside input, and a name with a quote in it
// must stay a name.
#include <cstdio>

#include "Codegen.h"
#include "Console.h"
#include "Output.h"
#include "Text.h"

namespace oskiva::tools {
namespace {

// Space to tilde, 0x20 to 0x7E. The literal writers cast a unit to char only after this test or
// after matching an ASCII character, so the narrowing loses nothing.
bool Printable(char16_t unit) { return unit >= 0x20 && unit < 0x7F; }

// Pads to four digits, so 0xE9 gives 00E9. The escapes built from it rely on that fixed length,
// and a UTF-16 unit never needs more.
std::string Hex4(char16_t unit) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(unit));
    return text;
}

// VBScript and VBA: "..." with quotes doubled; any other character is
// joined in as Chr or ChrW.
std::string BasicLiteral(const std::u16string& text) {
    std::string out;
    // Tells whether a quoted run is still unclosed. The text a"b followed by a carriage return
    // becomes "a""b" & Chr(13): the run opens at a, the quote is doubled, and the run is closed
    // before the Chr is joined on.
    bool open = false;
    for (const char16_t unit : text) {
        if (Printable(unit)) {
            // Only a run that follows something needs the joining ampersand; at the start of the
            // expression it would be a syntax error.
            if (!open) out += out.empty() ? "\"" : " & \"";
            open = true;
            out += unit == '"' ? std::string("\"\"") : std::string(1, static_cast<char>(unit));
            continue;
        }
        if (open) out += "\"";
        open = false;
        out += (out.empty() ? "" : " & ") +
               (unit < 0x80 ? "Chr(" + std::to_string(unit) + ")" : "ChrW(&H" + Hex4(unit) + ")");
    }
    if (open) out += "\"";
    // Empty text opens no run at all, so the empty literal has to be supplied here for the
    // statement to keep its argument.
    return out.empty() ? "\"\"" : out;
}

// JScript and C#: "..." with backslash escapes; \uXXXX for everything but
// printable ASCII (which also keeps line separators out of the literal).
std::string CLikeLiteral(const std::u16string& text, const char* prefix = "") {
    std::string out = std::string(prefix) + "\"";
    for (const char16_t unit : text) {
        if (unit == '"' || unit == '\\') {
            out += '\\';
            out += static_cast<char>(unit);
        } else if (Printable(unit)) {
            out += static_cast<char>(unit);
        } else {
            out += "\\u" + Hex4(unit);
        }
    }
    return out + "\"";
}

// C++: a wide literal. Universal character names may not name control or
// basic characters, so those are octal escapes (never more than three
// digits); "?" is escaped so that no trigraph can form.
std::string CppLiteral(const std::u16string& text) {
    // A hex escape in C++ runs on for as long as hex digits follow. So after half of a surrogate
    // pair the literal is closed and reopened, and the compiler joins the neighbours again: the
    // units D83D and DE00 followed by A give L"\xD83D" L"\xDE00" L"A".
    std::string out = "L\"";
    for (const char16_t unit : text) {
        if (unit == '"' || unit == '\\' || unit == '?') {
            out += '\\';
            out += static_cast<char>(unit);
        } else if (Printable(unit)) {
            out += static_cast<char>(unit);
        } else if (unit < 0xA0) {
            char octal[8];
            // An octal escape ends after three digits, so padding to three keeps a digit that
            // follows apart: a line feed and then 7 is written \0127 and read as \012 and 7. The
            // largest unit that gets here, 0x9F, is \237.
            std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned>(unit));
            out += octal;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            // Half of a pair: a UCN cannot name it, a hex escape of four digits can.
            out += "\\x" + Hex4(unit) + "\" L\"";
        } else {
            out += "\\u" + Hex4(unit);
        }
    }
    return out + "\"";
}

// PowerShell: "..." in which ` $ and " are escaped with a backtick, and any
// other character (the typographic quotes PowerShell also takes for quotes
// among them) is a $([char]0xXXXX) subexpression.
std::string PowerShellLiteral(const std::u16string& text) {
    std::string out = "\"";
    for (const char16_t unit : text) {
        // Inside double quotes PowerShell expands a dollar sign and runs what stands in $( ). With
        // the backtick in front, a value such as cost$x stays those six characters.
        if (unit == '`' || unit == '$' || unit == '"') {
            out += '`';
            out += static_cast<char>(unit);
        } else if (Printable(unit)) {
            out += static_cast<char>(unit);
        } else {
            out += "$([char]0x" + Hex4(unit) + ")";
        }
    }
    return out + "\"";
}

// A layout file's name as it may appear in a comment: printable ASCII, no
// folder (and so no backslash, past which a C++ line comment would go on).
std::string CommentText(const std::string& path) {
    // Looks for both separators whatever the platform, since a layout path may be written either
    // way. With no separator the whole path is taken as the name.
    const size_t slash = path.find_last_of("/\\");
    std::string out;
    // Works on bytes, not characters, so a letter of two UTF-8 bytes turns into two underscores.
    // Line breaks are replaced as well, which keeps the name from ending the comment early and
    // becoming code.
    for (const char c : path.substr(slash == std::string::npos ? 0 : slash + 1))
        out += (c >= 0x20 && c < 0x7F) ? c : '_';
    return out;
}

// Collects the text of one generated client together with the quoting rules of its language. The
// generators fill it by position, in the order Source, Quote, Text, True, so the order of these
// members matters. Source is a reference, and the layout has to outlive the client object.
struct Client {
    const Layout& Source;
    // A plain function pointer, so it takes a function or a lambda that captures nothing.
    std::string (*Quote)(const std::u16string&);
    std::string Text;
    const char* True = "true";  // the language's word for it

    // Layout texts are UTF-8 and the literal writers work on UTF-16 units, hence the widening. The
    // result already carries its quotes and must not be quoted again.
    std::string Q(const std::string& utf8) const { return Quote(Wide(utf8)); }
    // A layout without a host gives the empty literal, so the client still compiles or parses and
    // takes its host from the caller.
    std::string DefaultHost() const { return Q(Source.HasHost ? Source.Host : ""); }
    // Lines end in CR LF: the clients are Windows files.
    void Line(const std::string& line = "") { Text += line + "\r\n"; }
    // The settings, the SetField and the SetReplyField calls, one statement
    // each, in the order the tools declare a layout: CodePage first, then
    // HOST, RspLen, the byte order and the framing, then the fields. A
    // layout that uses none of the reply layout and the framing gets none of
    // their statements, and so runs with ILinker alone.
    template <typename Settings, typename Field, typename ReplyField>
    void Declarations(Settings setting, Field field, ReplyField replyField) {
        // The callback gets a setting's name and its value as finished source text. An empty value
        // is a signal, not a text: for HOST it stands for the client's own host variable, and for
        // ApplyNetworkByteOrder it goes with a call that has no argument. Any other setting must
        // pass something non-empty, or the callbacks would assign the host to it; a quoted empty
        // text still has its quotes and so qualifies.
        setting("CodePage", std::to_string(Source.CodePage));
        setting("HOST", "");
        if (Source.HasRspLen) setting("RspLen", std::to_string(Source.RspLen));
        if (Source.NetworkOrder) setting("ApplyNetworkByteOrder", "");
        if (!Source.Framing.empty()) setting("Framing", Q(Source.Framing));
        if (Source.FramingCountsPrefix) setting("FramingCountsPrefix", True);
        // Tests whether a timeout was given, not its value, so an explicit 0 is written into the
        // client too. The same holds for the receive timeout.
        if (Source.ConnectTimeout) setting("ConnectTimeout", std::to_string(*Source.ConnectTimeout));
        if (Source.ReceiveTimeout) setting("ReceiveTimeout", std::to_string(*Source.ReceiveTimeout));
        if (Source.Tls) setting("Tls", True);
        if (!Source.TlsServerName.empty()) setting("TlsServerName", Q(Source.TlsServerName));
        if (!Source.TlsCertificateHash.empty()) setting("TlsCertificateHash", Q(Source.TlsCertificateHash));
        if (Source.FailOver) setting("FailOver", True);
        // Name, type and value arrive at the callback as literals, the width as a bare number.
        for (const LayoutField& f : Source.Fields) field(Q(f.Name), Q(f.Type), std::to_string(f.Width), Q(f.Value));
        for (const LayoutField& f : Source.Replies) replyField(Q(f.Name), Q(f.Type), std::to_string(f.Width));
    }
    // The fields the reply is read back by.
    const std::vector<LayoutField>& ReplyFields() const { return FieldsOf(Source, FieldValues::Reply); }
};

// Whether a layout needs ILinker2's members.
bool UsesLinker2(const Layout& layout) {
    // Has to stay in step with Declarations. Of the settings there, CodePage, HOST, RspLen and
    // ApplyNetworkByteOrder are missing here because ILinker has them, so a layout with just those
    // and request fields needs no more. A setting that belongs to ILinker2 but is left out here
    // would make the C++ client call a member its interface lacks. The late-bound clients find
    // members by name and do not ask.
    return !layout.Framing.empty() || layout.FramingCountsPrefix || !layout.Replies.empty() || layout.ConnectTimeout ||
           layout.ReceiveTimeout || layout.Tls || !layout.TlsServerName.empty() || !layout.TlsCertificateHash.empty() ||
           layout.FailOver;
}

// Pasted unescaped into string literals of all six languages, and into a printf format in the C++
// client. It must therefore stay free of quotes, backslashes, dollar signs, backticks and percent
// signs.
constexpr const char* RegisterAdvice = "Register it first: run register.cmd as an administrator, or install the MSI";

// Builds the opening comment with its own CR LF endings, because the result seeds Text before Line
// can be used. The usage text is copied as it is, while the layout's name goes through
// CommentText. The exit codes promised here are a contract that each generator keeps by hand.
std::string Heading(const Layout& layout, const char* comment, const std::string& usage) {
    const std::string c = comment;
    return c + " A client for the layout " + CommentText(layout.File) + ", written by oskiva codegen: one\r\n" + c +
           " exchange with the host, each reply field read back by name.\r\n" + c + "\r\n" + c + "   " + usage +
           "   (default: the layout's host)\r\n" + c + "\r\n" + c +
           " Exit code: 0 success, 1 the exchange failed, 2 the object cannot be created.\r\n";
}

// Writes a script that runs from top to bottom: take the host, create the object, declare the
// layout, run the exchange, print the reply. The other generators follow the same sequence, so a
// change to one step usually concerns them too.
std::string VBScript(const Layout& layout) {
    Client c{layout, BasicLiteral, Heading(layout, "'", "cscript //nologo CLIENT.vbs [host:port]"), "True"};
    c.Line("Option Explicit");
    c.Line();
    c.Line("Dim hostText, linker, result");
    c.Line("hostText = " + c.DefaultHost());
    c.Line("If WScript.Arguments.Count > 0 Then hostText = WScript.Arguments(0)");
    c.Line();
    // Without this a failing CreateObject would stop the script with the script host's own
    // message, and the error test below would never run.
    c.Line("On Error Resume Next");
    c.Line("Set linker = CreateObject(\"Oskiva.Linker\")");
    c.Line("If Err.Number <> 0 Then");
    c.Line("    WScript.Echo \"Cannot create Oskiva.Linker: error \" & Err.Number & \" \" & Err.Description");
    c.Line(std::string("    WScript.Echo \"") + RegisterAdvice + "\"");
    c.Line("    WScript.Quit 2");
    c.Line("End If");
    // Restores normal error handling once the object exists; otherwise a failing statement further
    // down would be skipped in silence.
    c.Line("On Error GoTo 0");
    c.Line();
    // Each callback turns one declaration into one statement of this language. The name is wrapped
    // in std::string before it is compared because it comes as a char pointer, and comparing two
    // pointers would not compare their texts.
    c.Declarations(
        [&](const char* name, const std::string& value) {
            if (std::string(name) == "ApplyNetworkByteOrder") return c.Line("linker.ApplyNetworkByteOrder");
            c.Line(std::string("linker.") + name + " = " + (value.empty() ? "hostText" : value));
        },
        [&](const std::string& name, const std::string& type, const std::string& width, const std::string& value) {
            c.Line("linker.SetField " + name + ", " + type + ", " + width + ", " + value);
        },
        [&](const std::string& name, const std::string& type, const std::string& width) {
            c.Line("linker.SetReplyField " + name + ", " + type + ", " + width);
        });
    c.Line();
    c.Line("result = linker.StartAction()");
    c.Line("WScript.Echo \"result=\" & result");
    c.Line("If result <> 0 Then");
    c.Line("    WScript.Echo \"ErrMsg=\" & linker.ErrMsg");
    c.Line("    WScript.Quit 1");
    c.Line("End If");
    // The equals sign is quoted together with the name, so a name with unprintable characters
    // still forms one joined expression. The name passed to GetVal is quoted by the same rules as
    // in the declaration, so both reach the object as the same text.
    for (const LayoutField& f : c.ReplyFields())
        c.Line("WScript.Echo " + c.Q(f.Name + "=") + " & linker.GetVal(" + c.Q(f.Name) + ")");
    c.Line("WScript.Quit 0");
    return c.Text;
}

std::string Vba(const Layout& layout) {
    Client c{layout, BasicLiteral, "Attribute VB_Name = \"OskivaClient\"\r\n", "True"};
    // Added after the Attribute line that the client was seeded with, since the module's name has
    // to come first in a file made for importing.
    c.Text += Heading(layout, "'", "RunExchange \"host:port\"   from the Immediate window, after importing this module");
    c.Line("' Late-bound: no reference is needed. The DLL must match Office's bitness.");
    c.Line("Option Explicit");
    c.Line();
    c.Line("Public Function RunExchange(Optional ByVal hostText As String = " + c.DefaultHost() + ") As Long");
    c.Line("    Dim linker As Object");
    c.Line("    Dim result As Long");
    c.Line();
    // VBA can jump to a label, so creation errors go to CannotCreate at the end of the function.
    // The handler is switched off right after creation, so that a later error is not reported as a
    // failure to create the object.
    c.Line("    On Error GoTo CannotCreate");
    c.Line("    Set linker = CreateObject(\"Oskiva.Linker\")");
    c.Line("    On Error GoTo 0");
    c.Line();
    c.Declarations(
        [&](const char* name, const std::string& value) {
            if (std::string(name) == "ApplyNetworkByteOrder") return c.Line("    linker.ApplyNetworkByteOrder");
            // An empty value writes the bare parameter name instead of a literal, which is how the
            // caller's host reaches the object.
            c.Line(std::string("    linker.") + name + " = " + (value.empty() ? "hostText" : value));
        },
        [&](const std::string& name, const std::string& type, const std::string& width, const std::string& value) {
            // No parentheses: in Basic, a call with several arguments that stands as a statement
            // of its own is written without them.
            c.Line("    linker.SetField " + name + ", " + type + ", " + width + ", " + value);
        },
        [&](const std::string& name, const std::string& type, const std::string& width) {
            c.Line("    linker.SetReplyField " + name + ", " + type + ", " + width);
        });
    c.Line();
    c.Line("    result = linker.StartAction()");
    c.Line("    Debug.Print \"result=\" & result");
    c.Line("    If result <> 0 Then");
    c.Line("        Debug.Print \"ErrMsg=\" & linker.ErrMsg");
    // The outcome is returned as the function's value, with the numbers the heading lists as exit
    // codes, because the code runs inside an Office program and has no process of its own to end.
    c.Line("        RunExchange = 1");
    c.Line("        Exit Function");
    c.Line("    End If");
    for (const LayoutField& f : c.ReplyFields())
        c.Line("    Debug.Print " + c.Q(f.Name + "=") + " & linker.GetVal(" + c.Q(f.Name) + ")");
    c.Line("    RunExchange = 0");
    // Keeps a successful run from falling through into the CannotCreate handler, which would
    // replace the result 0 with 2.
    c.Line("    Exit Function");
    c.Line();
    c.Line("CannotCreate:");
    c.Line("    Debug.Print \"Cannot create Oskiva.Linker: error \" & Err.Number & \" \" & Err.Description");
    c.Line(std::string("    Debug.Print \"") + RegisterAdvice + "\"");
    c.Line("    RunExchange = 2");
    c.Line("End Function");
    return c.Text;
}

std::string JScript(const Layout& layout) {
    // The lambda is needed because CLikeLiteral takes a second, defaulted parameter, and a default
    // is not part of a function's type; its bare name would not fit the Quote pointer.
    Client c{layout, [](const std::u16string& t) { return CLikeLiteral(t); },
             Heading(layout, "//", "cscript //nologo CLIENT.js [host:port]")};
    c.Line("var hostText = WScript.Arguments.length > 0 ? WScript.Arguments(0) : " + c.DefaultHost() + ";");
    c.Line();
    c.Line("var linker;");
    // Only the creation stands inside the try, so the registration advice is not printed for an
    // error that a later statement raises.
    c.Line("try {");
    c.Line("    linker = new ActiveXObject(\"Oskiva.Linker\");");
    c.Line("} catch (e) {");
    c.Line("    WScript.Echo(\"Cannot create Oskiva.Linker: error \" + e.number + \" \" + e.description);");
    c.Line(std::string("    WScript.Echo(\"") + RegisterAdvice + "\");");
    c.Line("    WScript.Quit(2);");
    c.Line("}");
    c.Line();
    c.Declarations(
        [&](const char* name, const std::string& value) {
            if (std::string(name) == "ApplyNetworkByteOrder") return c.Line("linker.ApplyNetworkByteOrder();");
            // Settings become property assignments. With RspLen 80 the line reads linker.RspLen =
            // 80; and for HOST, whose value comes empty, it reads linker.HOST = hostText;
            c.Line(std::string("linker.") + name + " = " + (value.empty() ? "hostText" : value) + ";");
        },
        [&](const std::string& name, const std::string& type, const std::string& width, const std::string& value) {
            c.Line("linker.SetField(" + name + ", " + type + ", " + width + ", " + value + ");");
        },
        [&](const std::string& name, const std::string& type, const std::string& width) {
            c.Line("linker.SetReplyField(" + name + ", " + type + ", " + width + ");");
        });
    c.Line();
    c.Line("var result = linker.StartAction();");
    c.Line("WScript.Echo(\"result=\" + result);");
    c.Line("if (result != 0) {");
    c.Line("    WScript.Echo(\"ErrMsg=\" + linker.ErrMsg);");
    c.Line("    WScript.Quit(1);");
    c.Line("}");
    for (const LayoutField& f : c.ReplyFields())
        c.Line("WScript.Echo(" + c.Q(f.Name + "=") + " + linker.GetVal(" + c.Q(f.Name) + "));");
    c.Line("WScript.Quit(0);");
    return c.Text;
}

std::string PowerShell(const Layout& layout) {
    Client c{layout, PowerShellLiteral,
             Heading(layout, "#", "powershell -ExecutionPolicy Bypass -File CLIENT.ps1 [-HostText host:port]"), "$true"};
    c.Line("# PowerShell creates the object only from an Oskiva.DLL of its own bitness.");
    // PowerShell accepts param only ahead of the script's other statements, and comments may
    // precede it. Nothing executable may be written above this line.
    c.Line("param([string]$HostText = " + c.DefaultHost() + ")");
    c.Line();
    c.Line("try {");
    // Stop turns a failed creation into a terminating error, the kind that catch sees.
    c.Line("    $linker = New-Object -ComObject Oskiva.Linker -ErrorAction Stop");
    c.Line("} catch {");
    c.Line("    Write-Host \"Cannot create Oskiva.Linker: $($_.Exception.Message)\"");
    c.Line(std::string("    Write-Host \"") + RegisterAdvice + "\"");
    c.Line("    exit 2");
    c.Line("}");
    c.Line();
    // The rest of the script runs inside this try, so the finally block releases the object on
    // success, on exit 1 and on an error. Creation has its own try above, because there is nothing
    // to release until it succeeds.
    c.Line("try {");
    c.Declarations(
        [&](const char* name, const std::string& value) {
            if (std::string(name) == "ApplyNetworkByteOrder") return c.Line("    $linker.ApplyNetworkByteOrder()");
            c.Line(std::string("    $linker.") + name + " = " + (value.empty() ? "$HostText" : value));
        },
        [&](const std::string& name, const std::string& type, const std::string& width, const std::string& value) {
            // The cast to void discards the value the call returns, which PowerShell would
            // otherwise write to the script's output. SetReplyField gets the same treatment.
            c.Line("    [void]$linker.SetField(" + name + ", " + type + ", " + width + ", " + value + ")");
        },
        [&](const std::string& name, const std::string& type, const std::string& width) {
            c.Line("    [void]$linker.SetReplyField(" + name + ", " + type + ", " + width + ")");
        });
    c.Line();
    c.Line("    $result = $linker.StartAction()");
    c.Line("    Write-Host \"result=$result\"");
    c.Line("    if ($result -ne 0) {");
    c.Line("        Write-Host \"ErrMsg=$($linker.ErrMsg)\"");
    c.Line("        exit 1");
    c.Line("    }");
    // The outer parentheses in the written line make PowerShell evaluate the joining first;
    // without them Write-Host would take the plus sign as one more argument to print.
    for (const LayoutField& f : c.ReplyFields())
        c.Line("    Write-Host (" + c.Q(f.Name + "=") + " + $linker.GetVal(" + c.Q(f.Name) + "))");
    c.Line("    exit 0");
    c.Line("} finally {");
    c.Line("    [void][System.Runtime.InteropServices.Marshal]::ReleaseComObject($linker)");
    c.Line("}");
    return c.Text;
}

std::string CSharp(const Layout& layout) {
    // A lambda again, to hide the defaulted prefix parameter from the function pointer.
    Client c{layout, [](const std::u16string& t) { return CLikeLiteral(t); },
             Heading(layout, "//", "csc OskivaClient.cs, then OskivaClient.exe [host:port]")};
    c.Line("// Late-bound through dynamic; the object is released when the exchange is done.");
    c.Line("using System;");
    c.Line("using System.Runtime.InteropServices;");
    c.Line();
    c.Line("static class OskivaClient");
    c.Line("{");
    c.Line("    static int Main(string[] args)");
    c.Line("    {");
    c.Line("        string hostText = args.Length > 0 ? args[0] : " + c.DefaultHost() + ";");
    c.Line("        dynamic linker;");
    c.Line("        try");
    c.Line("        {");
    // The true argument makes an unregistered ProgID throw instead of yielding null, so that case
    // ends in the catch with the advice and code 2.
    c.Line("            linker = Activator.CreateInstance(Type.GetTypeFromProgID(\"Oskiva.Linker\", true));");
    c.Line("        }");
    c.Line("        catch (Exception e)");
    c.Line("        {");
    c.Line("            Console.WriteLine(\"Cannot create Oskiva.Linker: \" + e.Message);");
    c.Line(std::string("            Console.WriteLine(\"") + RegisterAdvice + "\");");
    c.Line("            return 2;");
    c.Line("        }");
    // A second try opens here and closes after the reply is printed, so both returns inside it
    // pass through the finally that releases the object.
    c.Line("        try");
    c.Line("        {");
    c.Declarations(
        [&](const char* name, const std::string& value) {
            if (std::string(name) == "ApplyNetworkByteOrder") return c.Line("            linker.ApplyNetworkByteOrder();");
            c.Line(std::string("            linker.") + name + " = " + (value.empty() ? "hostText" : value) + ";");
        },
        [&](const std::string& name, const std::string& type, const std::string& width, const std::string& value) {
            c.Line("            linker.SetField(" + name + ", " + type + ", " + width + ", " + value + ");");
        },
        [&](const std::string& name, const std::string& type, const std::string& width) {
            c.Line("            linker.SetReplyField(" + name + ", " + type + ", " + width + ");");
        });
    c.Line();
    c.Line("            int result = linker.StartAction();");
    c.Line("            Console.WriteLine(\"result=\" + result);");
    c.Line("            if (result != 0)");
    c.Line("            {");
    c.Line("                Console.WriteLine(\"ErrMsg=\" + linker.ErrMsg);");
    c.Line("                return 1;");
    c.Line("            }");
    for (const LayoutField& f : c.ReplyFields())
        c.Line("            Console.WriteLine(" + c.Q(f.Name + "=") + " + linker.GetVal(" + c.Q(f.Name) + "));");
    c.Line("            return 0;");
    c.Line("        }");
    c.Line("        finally");
    c.Line("        {");
    c.Line("            Marshal.FinalReleaseComObject(linker);");
    c.Line("        }");
    c.Line("    }");
    c.Line("}");
    return c.Text;
}

// The one early-bound client. It keeps the fields in tables that loops walk at run time, writes
// the settings as separate checked calls, and has to pick an interface in advance. Its fixed
// helper code comes first, then the tables, then Exchange, and last the main function that owns
// COM and the object.
std::string Cpp(const Layout& layout) {
    Client c{layout, CppLiteral,
             Heading(layout, "//", "OskivaClient.exe [host:port]")};
    c.Line("// Early-bound through Oskiva.h and Oskiva_i.c (widl or MIDL from Oskiva.idl):");
    c.Line("//   g++ -municode -O2 -o OskivaClient.exe OskivaClient.cpp -x c Oskiva_i.c -lole32 -loleaut32 -luuid");
    c.Line("//   cl /EHsc OskivaClient.cpp Oskiva_i.c ole32.lib oleaut32.lib");
    c.Line("#include <windows.h>");
    c.Line("#include <oleauto.h>");
    c.Line();
    c.Line("#include <cstdio>");
    c.Line("#include <string>");
    c.Line();
    c.Line("#include \"Oskiva.h\"");
    c.Line();
    c.Line("namespace {");
    c.Line();
    c.Line("std::string Utf8(const wchar_t* text, int length) {");
    // Asks for the size first and converts in a second call. With a length of -1 the source is
    // read up to its terminator and the count includes it; that does no harm where the result is
    // printed through c_str.
    c.Line("    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);");
    c.Line("    std::string narrow(bytes > 0 ? bytes : 0, '\\0');");
    c.Line("    if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, text, length, &narrow[0], bytes, nullptr, nullptr);");
    c.Line("    return narrow;");
    c.Line("}");
    c.Line();
    c.Line("// A BSTR owned by this scope: an argument to pass, or a result to receive.");
    c.Line("class Bstr {");
    c.Line("public:");
    c.Line("    Bstr() = default;");
    c.Line("    explicit Bstr(const wchar_t* text) : Text(SysAllocString(text)) {}");
    c.Line("    ~Bstr() { SysFreeString(Text); }");
    c.Line("    Bstr(const Bstr&) = delete;");
    c.Line("    Bstr& operator=(const Bstr&) = delete;");
    c.Line("    BSTR In() const { return Text; }");
    // Frees the old string before it hands out the address, because the callee overwrites the
    // pointer and the old text would be lost.
    c.Line("    BSTR* Out() {");
    c.Line("        SysFreeString(Text);");
    c.Line("        Text = nullptr;");
    c.Line("        return &Text;");
    c.Line("    }");
    c.Line("    std::string Utf8Text() const { return Text == nullptr ? std::string() : Utf8(Text, static_cast<int>(SysStringLen(Text))); }");
    c.Line();
    c.Line("private:");
    c.Line("    BSTR Text = nullptr;");
    c.Line("};");
    c.Line();
    c.Line("struct ComApartment {");
    // The result is kept because only a successful initialization may be balanced by
    // CoUninitialize. S_FALSE, for a thread that was already initialized, counts as success and
    // needs balancing too.
    c.Line("    HRESULT Result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);");
    c.Line("    ~ComApartment() {");
    c.Line("        if (SUCCEEDED(Result)) CoUninitialize();");
    c.Line("    }");
    c.Line("};");
    c.Line();
    c.Line("struct Field {");
    c.Line("    const wchar_t* Name;");
    c.Line("    const wchar_t* Type;");
    c.Line("    LONG Width;");
    c.Line("    const wchar_t* Value;");
    c.Line("};");
    c.Line();
    const bool linker2 = UsesLinker2(layout);
    const std::string face = linker2 ? "ILinker2" : "ILinker";
    c.Line("const Field Fields[] = {");
    // Only the fields callback writes anything here. The settings are written again by hand inside
    // Exchange, since each needs its own put call, HRESULT check and sometimes a Bstr. A setting
    // added to Declarations therefore does not reach the C++ client until it is added below as
    // well.
    c.Declarations([](const char*, const std::string&) {},
                   [&](const std::string& name, const std::string& type, const std::string& width,
                       const std::string& value) {
                       c.Line("    {" + name + ", " + type + ", " + width + ", " + value + "},");
                   },
                   [](const std::string&, const std::string&, const std::string&) {});
    // C++ has no arrays of zero length, so an empty layout gets one placeholder row to keep the
    // table valid.
    if (layout.Fields.empty()) c.Line("    {L\"\", L\"\", 0, L\"\"},");
    c.Line("};");
    if (!layout.Replies.empty()) {
        c.Line();
        c.Line("// The reply's own layout: no values.");
        c.Line("const Field ReplyFields[] = {");
        for (const LayoutField& f : layout.Replies)
            c.Line("    {" + c.Q(f.Name) + ", " + c.Q(f.Type) + ", " + std::to_string(f.Width) + ", L\"\"},");
        c.Line("};");
    }
    // Names the table the reply loop walks: the reply's own layout when there is one, otherwise
    // the request's fields. Both tables have the same row type, so the loop is the same text in
    // either case.
    const char* readBack = layout.Replies.empty() ? "Fields" : "ReplyFields";
    c.Line();
    c.Line("// Every " + face + " member returns S_OK; the outcome of the exchange is the");
    c.Line("// StartAction result. The HRESULTs are still checked, as for any interface.");
    c.Line("int Exchange(" + face + "* linker, const wchar_t* hostText) {");
    c.Line("    const Bstr host(hostText);");
    // Starts a chain in which each later declaration and StartAction run only while hr is still a
    // success. The first failure thus skips the rest and is the one reported. The order of the
    // settings matches the one in Declarations.
    c.Line("    HRESULT hr = linker->put_CodePage(" + std::to_string(layout.CodePage) + ");");
    c.Line("    if (SUCCEEDED(hr)) hr = linker->put_HOST(host.In());");
    if (layout.HasRspLen) c.Line("    if (SUCCEEDED(hr)) hr = linker->put_RspLen(" + std::to_string(layout.RspLen) + ");");
    if (layout.NetworkOrder) c.Line("    if (SUCCEEDED(hr)) hr = linker->ApplyNetworkByteOrder();");
    if (!layout.Framing.empty()) {
        // A named local, not a temporary, keeps the string alive for the call and frees it when
        // Exchange returns. Server name and certificate hash below are handled the same way.
        c.Line("    const Bstr framing(" + c.Q(layout.Framing) + ");");
        c.Line("    if (SUCCEEDED(hr)) hr = linker->put_Framing(framing.In());");
    }
    if (layout.FramingCountsPrefix) c.Line("    if (SUCCEEDED(hr)) hr = linker->put_FramingCountsPrefix(VARIANT_TRUE);");
    if (layout.ConnectTimeout) {
        c.Line("    if (SUCCEEDED(hr)) hr = linker->put_ConnectTimeout(" + std::to_string(*layout.ConnectTimeout) + ");");
    }
    if (layout.ReceiveTimeout) {
        c.Line("    if (SUCCEEDED(hr)) hr = linker->put_ReceiveTimeout(" + std::to_string(*layout.ReceiveTimeout) + ");");
    }
    if (layout.Tls) c.Line("    if (SUCCEEDED(hr)) hr = linker->put_Tls(VARIANT_TRUE);");
    if (!layout.TlsServerName.empty()) {
        c.Line("    const Bstr serverName(" + c.Q(layout.TlsServerName) + ");");
        c.Line("    if (SUCCEEDED(hr)) hr = linker->put_TlsServerName(serverName.In());");
    }
    if (!layout.TlsCertificateHash.empty()) {
        c.Line("    const Bstr certificateHash(" + c.Q(layout.TlsCertificateHash) + ");");
        c.Line("    if (SUCCEEDED(hr)) hr = linker->put_TlsCertificateHash(certificateHash.In());");
    }
    if (layout.FailOver) c.Line("    if (SUCCEEDED(hr)) hr = linker->put_FailOver(VARIANT_TRUE);");
    c.Line("    for (const Field& field : Fields) {");
    c.Line("        const Bstr name(field.Name), type(field.Type), value(field.Value);");
    c.Line("        LONG ignored = 0;");
    // SetField also returns a number through its last parameter, which the client needs somewhere
    // to receive but does not look at.
    c.Line("        if (SUCCEEDED(hr)) hr = linker->SetField(name.In(), type.In(), field.Width, value.In(), &ignored);");
    c.Line("    }");
    if (!layout.Replies.empty()) {
        c.Line("    for (const Field& field : ReplyFields) {");
        c.Line("        const Bstr name(field.Name), type(field.Type);");
        c.Line("        LONG ignored = 0;");
        c.Line("        if (SUCCEEDED(hr)) hr = linker->SetReplyField(name.In(), type.In(), field.Width, &ignored);");
        c.Line("    }");
    }
    c.Line("    LONG result = 0;");
    c.Line("    if (SUCCEEDED(hr)) hr = linker->StartAction(&result);");
    // Two kinds of failure are kept apart: a failed HRESULT means that a call itself went wrong,
    // while a non-zero result comes from the exchange and has an ErrMsg to print. Both return 1.
    c.Line("    if (FAILED(hr)) {");
    c.Line("        std::printf(\"" + face + " call failed: 0x%08lX\\n\", static_cast<unsigned long>(hr));");
    c.Line("        return 1;");
    c.Line("    }");
    c.Line("    std::printf(\"result=%ld\\n\", static_cast<long>(result));");
    c.Line("    if (result != 0) {");
    c.Line("        Bstr message;");
    c.Line("        linker->get_ErrMsg(message.Out());");
    c.Line("        std::printf(\"ErrMsg=%s\\n\", message.Utf8Text().c_str());");
    c.Line("        return 1;");
    c.Line("    }");
    c.Line(std::string("    for (const Field& field : ") + readBack + ") {");
    c.Line("        const Bstr name(field.Name);");
    c.Line("        Bstr value;");
    c.Line("        linker->GetVal(name.In(), value.Out());");
    // The percent signs belong to the client's printf, not to this program. The name comes from
    // the table as a terminated string, hence the length -1.
    c.Line("        std::printf(\"%s=%s\\n\", Utf8(field.Name, -1).c_str(), value.Utf8Text().c_str());");
    c.Line("    }");
    c.Line("    return 0;");
    c.Line("}");
    c.Line();
    c.Line("}  // namespace");
    c.Line();
    c.Line("int wmain(int argc, wchar_t** argv) {");
    c.Line("    const wchar_t* hostText = argc > 1 ? argv[1] : " + c.DefaultHost() + ";");
    // Created before the object and destroyed after it has been released, so no COM call happens
    // once the apartment is closed. Moving the initialization further down would break
    // CoCreateInstance.
    c.Line("    const ComApartment apartment;");
    c.Line("    if (FAILED(apartment.Result)) {");
    c.Line("        std::printf(\"CoInitializeEx failed: 0x%08lX\\n\", static_cast<unsigned long>(apartment.Result));");
    c.Line("        return 2;");
    c.Line("    }");
    c.Line("    " + face + "* linker = nullptr;");
    c.Line("    const HRESULT created = CoCreateInstance(CLSID_Linker, nullptr, CLSCTX_INPROC_SERVER, IID_" + face + ",");
    c.Line(std::string(linker2 ? " " : "") + "                                             reinterpret_cast<void**>(&linker));");
    c.Line("    if (FAILED(created)) {");
    c.Line("        std::printf(\"Cannot create Oskiva.Linker: 0x%08lX\\n\", static_cast<unsigned long>(created));");
    c.Line(std::string("        std::printf(\"") + RegisterAdvice + "\\n\");");
    c.Line("        return 2;");
    c.Line("    }");
    c.Line("    const int outcome = Exchange(linker, hostText);");
    // Exchange only borrows the pointer, so the reference is given back here, whatever the outcome
    // was.
    c.Line("    linker->Release();");
    c.Line("    return outcome;");
    c.Line("}");
    return c.Text;
}

}  // namespace

// Gives the quoting of a single text without a whole client. Its choices repeat the Quote
// functions the generators pass, so a language that changes its quoting has to change in both
// places.
std::string ClientLiteral(ClientLanguage language, const std::string& utf8) {
    const std::u16string text = Wide(utf8);
    switch (language) {
    case ClientLanguage::VBScript:
    case ClientLanguage::Vba: return BasicLiteral(text);
    case ClientLanguage::JScript:
    case ClientLanguage::CSharp: return CLikeLiteral(text);
    case ClientLanguage::PowerShell: return PowerShellLiteral(text);
    case ClientLanguage::Cpp: return CppLiteral(text);
    }
    // Reached only by a value that none of the cases names; the result is then no text at all, not
    // even an empty literal.
    return "";
}

std::string ClientSource(ClientLanguage language, const Layout& layout) {
    switch (language) {
    case ClientLanguage::VBScript: return VBScript(layout);
    case ClientLanguage::JScript: return JScript(layout);
    case ClientLanguage::Vba: return Vba(layout);
    case ClientLanguage::PowerShell: return PowerShell(layout);
    case ClientLanguage::CSharp: return CSharp(layout);
    case ClientLanguage::Cpp: return Cpp(layout);
    }
    return "";
}

// Loads the layout, declares it to the core as a check, and prints the client only when both
// succeed. A refused layout therefore yields a message and an error code but no source text.
int RunCodegen(const LayoutOptions& options, ClientLanguage language) {
    Layout layout;
    if (!LoadLayout(options, layout)) return UsageError;
    // A client of a layout the core refuses would only fail at run time.
    Declaration declaration;
    // The linker object is needed only for this check and is dropped when the function returns;
    // what counts is the code and the refusal text left in declaration.
    std::unique_ptr<Linker> linker = DeclareLayout(layout, FieldValues::Request, declaration);
    if (declaration.Code != 0) {
        PrintError(declaration.Refusal);
        return CoreFailed;
    }
    // The text already ends its lines in CR LF. In text mode Windows would expand each line feed
    // once more and write CR CR LF, so the mode has to change before anything is printed.
    UseBinaryMode(stdout);
    Print(ClientSource(language, layout));
    return Succeeded;
}

}  // namespace oskiva::tools
