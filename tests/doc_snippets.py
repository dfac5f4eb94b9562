#!/usr/bin/env python3
"""doc_snippets.py MSI PEER_TOOL REPO

Every script the README and docs/ show, taken from the markdown itself, run
as a Windows user would after installing: the x64 MSI is installed in
$WINEPREFIX (a WoW64 prefix whose wineserver is started), the sample host
`oskiva peer examples/AccountInquiry.toml` is started natively, and then

- each complete VBScript and JScript block (one that creates Oskiva.Linker)
  runs in the 64-bit and in the 32-bit script host and must print the sample
  host's Holder; the ASP block runs the same way with stand-ins for ASP's
  objects; a block that is part of a script (reference.md's examples) runs
  behind a prelude that declares the sample layout and exchanges once, and
  must end without a script error;
- the MinGW build line of docs/windows.md is run with both MinGW-w64
  compilers in the installed folder, and each program it builds must do the
  exchange; the same line builds the installed ILinker2 client too;
- README.txt's "Try it" runs as written: the installed oskiva.exe as the
  sample host on the layout's own port (in a private network namespace), and
  the installed VBScript example against it;
- every block that creates the object (VBA, PowerShell, C#, VB.NET too, which
  Wine cannot run) declares exactly the sample layout's fields, widths, byte
  order and RspLen, and calls only members of ILinker and ILinker2 as
  com/Oskiva.idl declares them.

Wine's output goes to files, never to pipes (Wine keeps those open).
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import tomllib

WINE64 = "/usr/lib/wine/wine64"
WINE32 = "wine"

msi, peer_tool, repo = sys.argv[1], sys.argv[2], os.path.realpath(sys.argv[3])
prefix = os.environ["WINEPREFIX"]
work = tempfile.mkdtemp(prefix="oskiva-snippets.")
failures = 0


def expect(what, got, want):
    global failures
    if got == want:
        print("ok   " + what)
    else:
        print("FAIL %s\n  got:  %r\n  want: %r" % (what, got, want))
        failures += 1


def run(args, cwd=None, timeout=120):
    """Runs a program with its output in a file; (exit code, output). Wine's
    loader now and then fails to start a program at all, under load: that one
    start is tried again."""
    code, output = run_once(args, cwd, timeout)
    if code != 0 and "ShellExecuteEx failed" in output:
        code, output = run_once(args, cwd, timeout)
    return code, output


def run_once(args, cwd, timeout):
    out_path = os.path.join(work, "run.out")
    with open(out_path, "wb") as out:
        try:
            code = subprocess.run(args, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                  cwd=cwd, timeout=timeout).returncode
        except subprocess.TimeoutExpired:
            code = "timed out"
    with open(out_path, "rb") as out:
        return code, out.read().decode("utf-8", "replace").replace("\r", "")


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def blocks(path):
    """(language, text, line) of each fenced block of a markdown file."""
    found = []
    with open(path, encoding="utf-8") as md:
        lines = md.read().split("\n")
    i = 0
    while i < len(lines):
        match = re.match(r"^```(\w+)\s*$", lines[i])
        if match:
            end = lines.index("```", i + 1)
            found.append((match.group(1), "\n".join(lines[i + 1:end]) + "\n", i + 1))
            i = end
        i += 1
    return found


def idl_members():
    """The members of ILinker and of ILinker2, which the class's objects have."""
    with open(os.path.join(repo, "com/Oskiva.idl")) as idl:
        text = idl.read()
    body = text[text.index("interface ILinker"):text.index("library OSKIVALib")]
    return set(re.findall(r"HRESULT\s+(\w+)\s*\(", body))


with open(os.path.join(repo, "examples/AccountInquiry.toml"), "rb") as toml:
    layout = tomllib.load(toml)
fields = [(f["name"], f["type"], f["width"]) for f in layout["field"]]
members = idl_members()
with open(os.path.join(repo, "com/Oskiva.idl")) as idl:
    types = set(re.findall(r"\b(?:coclass|interface)\s+(\w+)", idl.read()))


def layout_problems(text):
    """What a complete client gets wrong about the sample layout or ILinker."""
    problems = []
    declared = [(n, t, int(w)) for n, t, w in re.findall(r'SetField[ (]*"(\w+)", "(\w+)", (\d+)', text)]
    if declared != fields:
        problems.append("declares %r, the sample layout is %r" % (declared, fields))
    lengths = re.findall(r"RspLen\s*=\s*(\d+)", text)
    if lengths != [str(layout["rsplen"])]:
        problems.append("RspLen %r, the sample's is %d" % (lengths, layout["rsplen"]))
    if ("ApplyNetworkByteOrder" in text) != layout.get("network_order", False):
        problems.append("byte order differs from the sample's")
    for member in set(re.findall(r"\$?\blinker\.(\w+)", text)):
        if member not in members:
            problems.append("calls %s, which ILinker2 does not have" % member)
    for name in set(re.findall(r"\bOSKIVALib\.(\w+)", text)):
        if name not in types:
            problems.append("names OSKIVALib.%s, which the type library does not have" % name)
    return problems


# The installed package, and the sample host on a free port.
shutil.copy(msi, os.path.join(prefix, "drive_c", "oskiva-snippets.msi"))
code, _ = run([WINE64, "msiexec", "/i", "C:\\oskiva-snippets.msi", "/qn"])
expect("the MSI installs", code, 0)
installed = os.path.join(prefix, "drive_c", "Program Files", "Oskiva")
peer_log = open(os.path.join(work, "peer.out"), "wb")
peer = subprocess.Popen([peer_tool, "peer", os.path.join(repo, "examples/AccountInquiry.toml"), "--port", "0"],
                        stdout=peer_log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
address = None
for _ in range(100):
    with open(os.path.join(work, "peer.out")) as log:
        match = re.search(r"listening on (127\.0\.0\.1:\d+)", log.read())
    if match:
        address = match.group(1)
        break
    time.sleep(0.1)
if address is None:
    print("FAIL the sample host did not start")
    sys.exit(1)

PRELUDE = {
    "vbscript": "".join('linker.SetField "%s", "%s", %d, ""\n' % f for f in fields),
    "js": "".join('linker.SetField("%s", "%s", %d, "");\n' % f for f in fields),
}
PRELUDE["vbscript"] = ('Set linker = CreateObject("Oskiva.Linker")\n' + PRELUDE["vbscript"] +
                       'linker.ApplyNetworkByteOrder\nlinker.HOST = "ADDRESS"\nlinker.RspLen = 48\n'
                       'hostText = "ADDRESS"\n'
                       'If linker.StartAction() <> 0 Then WScript.Echo "prelude: " & linker.ErrMsg : WScript.Quit 3\n')
PRELUDE["js"] = ('var linker = new ActiveXObject("Oskiva.Linker");\n' + PRELUDE["js"] +
                 'linker.ApplyNetworkByteOrder();\nlinker.HOST = "ADDRESS";\nlinker.RspLen = 48;\n'
                 'var hostText = "ADDRESS";\n'
                 'if (linker.StartAction() != 0) { WScript.Echo("prelude: " + linker.ErrMsg); WScript.Quit(3); }\n')
EPILOGUE = {"vbscript": 'WScript.Echo "END"\nWScript.Quit 0\n', "js": 'WScript.Echo("END");\nWScript.Quit(0);\n'}
with open(os.path.join(repo, "examples/tests/AspStandIns.vbs")) as standins:
    ASP_STANDINS = standins.read()

documents = ["README.md"] + sorted("docs/" + name for name in os.listdir(os.path.join(repo, "docs"))
                                   if name.endswith(".md"))
scripts_run = 0
for document in documents:
    for language, text, line in blocks(os.path.join(repo, document)):
        where = "%s:%d (%s)" % (document, line, language)
        complete = "Oskiva.Linker" in text or "OSKIVALib." in text
        if complete:
            expect(where + " follows the sample layout and ILinker", layout_problems(text), [])
        if language not in ("vbscript", "js", "asp"):
            continue
        if language == "asp":
            body = ASP_STANDINS + re.sub(r"<%@[^%]*%>|<%|%>", "", text) + "WScript.Echo Response.Buffer\n"
            script, extension = body + EPILOGUE["vbscript"], ".vbs"
        else:
            script = text if complete else PRELUDE[language] + text
            # Complete scripts that take the address from the command line.
            if complete:
                script = ('hostText = "ADDRESS"\n' if language == "vbscript" else 'var hostText = "ADDRESS";\n') + script
            script += EPILOGUE[language]
            extension = ".vbs" if language == "vbscript" else ".js"
        script = script.replace("127.0.0.1:7000", address).replace("ADDRESS", address)
        path = os.path.join(work, "snippet%d%s" % (scripts_run, extension))
        scripts_run += 1
        with open(path, "w", newline="\r\n") as out:
            out.write(script)
        for loader, bits in ((WINE64, 64), (WINE32, 32)):
            code, output = run([loader, "cscript", "//nologo", windows_path(path)])
            lines = output.strip().split("\n")
            verdict = "runs" if code == 0 and lines[-1:] == ["END"] else "code %s, output %r" % (code, output)
            if complete and verdict == "runs" and "JANE Q SAMPLE" not in output:
                verdict = "no reply shown: %r" % output
            expect("%s in the %d-bit script host" % (where, bits), verdict, "runs")

expect("scripts found in the docs", scripts_run > 10, True)

# The MinGW build line, in the installed folder, with both compilers.
mingw = [text.strip() for language, text, _ in blocks(os.path.join(repo, "docs/windows.md"))
         if language == "bat" and text.startswith("g++ ")]
expect("docs/windows.md has one MinGW build line", len(mingw), 1)
for compiler, loader in (("i686-w64-mingw32-g++", WINE32), ("x86_64-w64-mingw32-g++", WINE64)):
    command = mingw[0].replace("\\", "/").split()
    command[0] = compiler
    output_at = command.index("-o") + 1
    command[output_at] = os.path.join(work, compiler + ".exe")
    code, output = run(command, cwd=installed, timeout=300)
    expect("the MinGW line builds with " + compiler, (code, output), (0, ""))
    code, output = run([loader, windows_path(command[output_at]), address])
    expect("what %s built does the exchange" % compiler, (code, "Holder=JANE Q SAMPLE" in output), (0, True))
    # The client of ILinker2 beside it, from the installed header too.
    source = [i for i, word in enumerate(command) if word.endswith("AccountInquiry.cpp")]
    expect("the MinGW line names AccountInquiry.cpp once", len(source), 1)
    command[source[0]] = command[source[0]].replace("AccountInquiry.cpp", "BalanceInquiry.cpp")
    command[output_at] = os.path.join(work, compiler + "-balance.exe")
    code, output = run(command, cwd=installed, timeout=300)
    expect("the MinGW line builds BalanceInquiry.cpp with " + compiler, (code, output), (0, ""))

peer.terminate()
peer.wait()

# README.txt's "Try it", its two commands as written, in the installed folder:
# the sample host on the layout's own 127.0.0.1:7000, in a private network
# namespace where that port is free.
with open(os.path.join(repo, "packaging/README.txt")) as readme:
    text = readme.read()
section = text[text.index("Try it\n"):text.index("Documentation\n")]
commands = [line.strip() for line in section.split("\n") if line.startswith("    ")]
expect("README.txt: a host and a client to try", [c.split()[:2] for c in commands],
       [["x64\\oskiva.exe", "peer"], ["cscript", "//nologo"]])
with open(os.path.join(work, "try.sh"), "w") as script:
    script.write("""ip link set lo up
%s %s >"%s/try-peer.out" 2>&1 </dev/null &
host=$!
for i in $(seq 100); do grep -q listening "%s/try-peer.out" && break; sleep 0.1; done
%s %s >"%s/try-client.out" 2>&1 </dev/null
kill $host
wait
""" % (WINE64, commands[0].replace("\\", "\\\\"), work, work, WINE64, commands[1].replace("\\", "\\\\"), work))
code, output = run(["unshare", "-n", "sh", os.path.join(work, "try.sh")], cwd=installed)
with open(os.path.join(work, "try-client.out")) as client:
    said = client.read().replace("\r", "")
expect("README.txt's commands do the exchange", [l for l in said.split("\n") if l.startswith(("result=", "Holder="))],
       ["result=0", "Holder=JANE Q SAMPLE"])
code, _ = run([WINE64, "msiexec", "/x", "C:\\oskiva-snippets.msi", "/qn"])
expect("the MSI is removed", code, 0)
shutil.rmtree(work)
print("snippets: all checks passed" if failures == 0 else "snippets: %d checks failed" % failures)
sys.exit(1 if failures else 0)
