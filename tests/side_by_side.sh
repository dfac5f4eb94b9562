#!/bin/sh
# side_by_side.sh X64_DLL X86_DLL ECHO_PEER SCRIPTS_DIR X64_TOOL X86_TOOL
# Both Oskiva.DLLs in one 64-bit (WoW64) Wine prefix: each registers in its
# own registry view; the 64-bit and the 32-bit script host each create the
# object from their own DLL and run an exchange with a loopback peer; and
# unregistering either one leaves the other working; and the oskiva doctor
# of each bitness says so.
# Runs in $WINEPREFIX, a WoW64 prefix whose wineserver is already started.
# Wine's output goes to files, never to pipes (Wine keeps those open).
set -eu
x64=$(realpath "$1")
x86=$(realpath "$2")
peer=$(realpath "$3")
scripts=$(realpath "$4")
x64_tool=$(realpath "$5")
x86_tool=$(realpath "$6")
wine64=/usr/lib/wine/wine64  # starts Wine's programs as 64-bit processes
wine32=wine                  # Debian's wrapper starts them as 32-bit ones
clsid='{47BD4E6B-A11C-4941-B2D8-AB2DF88F9E63}'
libid='{1B9B9F68-F344-4E31-930F-7961C1376798}'

[ -d "$WINEPREFIX/drive_c/windows/syswow64" ] || { echo "side_by_side: $WINEPREFIX is not a WoW64 prefix"; exit 1; }

work=$(mktemp -d /tmp/oskiva-sbs.XXXXXX)
peer_pid=""
cleanup() {
    [ -z "$peer_pid" ] || kill "$peer_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

. "$(dirname "$0")/expect.sh"
x64_path=$(windows_path "$x64")
x86_path=$(windows_path "$x86")

regsvr() {  # LOADER ARGS...: the exit code
    loader=$1
    shift
    "$loader" regsvr32 /s "$@" >"$work/reg.out" 2>&1 </dev/null && echo 0 || echo $?
}

# The default value of an HKCR key as the given loader's reg sees it.
registry_value() {  # LOADER KEY
    if "$1" reg query "HKCR\\$2" /ve >"$work/query.out" 2>/dev/null </dev/null; then
        tr -d '\r' <"$work/query.out" | sed -n 's/.*REG_SZ[[:space:]]*//p'
    else
        echo "<no key>"
    fi
}

# Runs a script in the loader's script host; prints its output on one line
# and, after " | ", the Oskiva.DLL the process loaded.
host() {  # LOADER SCRIPT ARGS...
    loader=$1
    script=$2
    shift 2
    WINEDEBUG=+loaddll "$loader" cscript //nologo "$(windows_path "$scripts/$script")" "$@" \
        >"$work/host.out" 2>"$work/host.err" </dev/null || true
    loaded=$(sed -n 's/.*Loaded L"\(.*Oskiva\.DLL\)".*/\1/p' "$work/host.err" | sed 's/\\\\/\\/g' | head -1)
    printf '%s| %s\n' "$(tr -d '\r' <"$work/host.out" | tr '\n' ' ')" "${loaded:-nothing}"
}

# The doctor's verdict, up to its advice, and its exit status.
doctor() {  # LOADER TOOL
    "$1" "$2" doctor >"$work/doctor.out" 2>&1 </dev/null && status=0 || status=$?
    printf '%s | %s\n' "$(tr -d '\r' <"$work/doctor.out" | sed -n 's/^verdict: \([^:]*\).*/\1/p')" "$status"
}

"$peer" 14 120 >"$work/peer.out" 2>&1 &
peer_pid=$!
for _ in $(seq 50); do
    [ -s "$work/peer.out" ] && break
    sleep 0.1
done
server="127.0.0.1:$(head -n 1 "$work/peer.out")"

exchange="result=0 Len=258 Name=ABC Amount=-2 ErrMsg= END "
refused="not created 800a01ad END | nothing"

echo "== both registered"
expect "x64 regsvr32" "$(regsvr $wine64 "$x64_path")" 0
expect "x86 regsvr32" "$(regsvr $wine32 "$x86_path")" 0
expect "64-bit view: InprocServer32" "$(registry_value $wine64 "CLSID\\$clsid\\InprocServer32")" "$x64_path"
expect "32-bit view: InprocServer32" "$(registry_value $wine32 "CLSID\\$clsid\\InprocServer32")" "$x86_path"
expect "type library win64" "$(registry_value $wine64 "TypeLib\\$libid\\1.0\\0\\win64")" "$x64_path"
expect "type library win32" "$(registry_value $wine32 "TypeLib\\$libid\\1.0\\0\\win32")" "$x86_path"
expect "64-bit host exchange" "$(host $wine64 WorkedExample.js "$server" network)" "$exchange| $x64_path"
expect "32-bit host exchange" "$(host $wine32 WorkedExample.js "$server" network)" "$exchange| $x86_path"
expect "x64 doctor" "$(doctor $wine64 "$x64_tool")" "registered for 32-bit and 64-bit hosts | 0"
expect "x86 doctor" "$(doctor $wine32 "$x86_tool")" "registered for 32-bit and 64-bit hosts | 0"

echo "== x86 unregistered"
expect "x86 regsvr32 /u" "$(regsvr $wine32 /u "$x86_path")" 0
expect "32-bit host" "$(host $wine32 Create.js)" "$refused"
expect "64-bit host exchange" "$(host $wine64 WorkedExample.js "$server" network)" "$exchange| $x64_path"
expect "x86 doctor" "$(doctor $wine32 "$x86_tool")" "registered for 64-bit hosts only | 1"

echo "== x64 unregistered, x86 registered again"
expect "x86 regsvr32" "$(regsvr $wine32 "$x86_path")" 0
expect "x64 regsvr32 /u" "$(regsvr $wine64 /u "$x64_path")" 0
expect "64-bit host" "$(host $wine64 Create.js)" "$refused"
expect "32-bit host exchange" "$(host $wine32 WorkedExample.js "$server" network)" "$exchange| $x86_path"
expect "x64 doctor" "$(doctor $wine64 "$x64_tool")" "registered for 32-bit hosts only | 1"

echo "== both unregistered"
expect "x86 regsvr32 /u" "$(regsvr $wine32 /u "$x86_path")" 0
expect "ProgID" "$(registry_value $wine64 Oskiva.Linker\\CLSID)" "<no key>"
expect "type library" "$(registry_value $wine64 "TypeLib\\$libid\\1.0")" "<no key>"
expect "64-bit view: class" "$(registry_value $wine64 "CLSID\\$clsid")" "<no key>"
expect "32-bit view: class" "$(registry_value $wine32 "CLSID\\$clsid")" "<no key>"

[ "$failures" -eq 0 ] && echo "side by side: all checks passed" || echo "side by side: $failures checks failed"
[ "$failures" -eq 0 ]
