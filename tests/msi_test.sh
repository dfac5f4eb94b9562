#!/bin/sh
# msi_test.sh X64_MSI NEXT_X64_MSI X86_MSI SCRIPTS_DIR
# The installers as an administrator meets them, in a 64-bit (WoW64) Wine
# prefix: the x86 package refuses 64-bit Windows; the x64 one installs with
# "msiexec /i ... /qn" into Program Files, both script hosts create the
# object, both oskiva.exe doctors find it, and its registry entries are
# exactly those the DLLs write themselves (regsvr32 over them changes
# nothing); "msiexec /x" leaves nothing of ours, files or registry. Then an
# upgrade to the next version (NEXT_X64_MSI, the same files under a higher
# version): one product afterwards, still working, a trace setting the user
# made kept through the upgrade and the removal.
# Runs in $WINEPREFIX, a WoW64 prefix whose wineserver is already started and
# where nothing of Oskiva is installed. Wine's output goes to files.
set -eu
[ -d "${WINEPREFIX:-}/drive_c/windows/syswow64" ] || { echo "msi_test: WINEPREFIX must name a WoW64 prefix"; exit 1; }
scripts=$(realpath "$4")
wine64=/usr/lib/wine/wine64
wine32=wine
clsid='{47BD4E6B-A11C-4941-B2D8-AB2DF88F9E63}'
libid='{1B9B9F68-F344-4E31-930F-7961C1376798}'
iid='{439828CF-F590-42BE-BA56-F4035E401021}'
installed="$WINEPREFIX/drive_c/Program Files/Oskiva"

work=$(mktemp -d /tmp/oskiva-msi.XXXXXX)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/expect.sh"

# The packages where msiexec finds them by a plain C: path.
cp "$1" "$WINEPREFIX/drive_c/oskiva.msi"
cp "$2" "$WINEPREFIX/drive_c/oskiva-next.msi"
cp "$3" "$WINEPREFIX/drive_c/oskiva-x86.msi"

msiexec() {  # ARGS...: the exit code
    "$wine64" msiexec "$@" /qn >"$work/msiexec.out" 2>&1 </dev/null && echo 0 || echo $?
}
create() {  # LOADER
    "$1" cscript //nologo "$(windows_path "$scripts/Create.js")" >"$work/host.out" 2>&1 </dev/null || true
    tr -d '\r' <"$work/host.out" | tr '\n' ' '
}
doctor() {  # LOADER ARCH: the verdict's exit code
    "$1" "C:\\Program Files\\Oskiva\\$2\\oskiva.exe" doctor >"$work/doctor.out" 2>&1 </dev/null && echo 0 || echo $?
}
# Everything of ours in one registry view, as reg prints it.
registry() {  # LOADER
    for key in "HKCR\\CLSID\\$clsid" 'HKCR\Oskiva.Linker' 'HKCR\Oskiva.Linker.1' "HKCR\\TypeLib\\$libid" \
        "HKCR\\Interface\\$iid" 'HKLM\SOFTWARE\Oskiva'; do
        if "$1" reg query "$key" /s >"$work/reg.out" 2>&1 </dev/null; then
            tr -d '\r' <"$work/reg.out" | grep -v '^$' || true
        fi
    done
}
products() {  # the installed products named Oskiva
    "$wine64" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s >"$work/uninstall.out" 2>&1 </dev/null || true
    tr -d '\r' <"$work/uninstall.out" | grep -c 'DisplayName.*REG_SZ.*Oskiva' || true
}
nothing_left() {  # WHEN
    expect "$1: no registry entries, 64-bit view" "$(registry $wine64)" ""
    expect "$1: no registry entries, 32-bit view" "$(registry $wine32)" ""
    expect "$1: no files" "$(ls -A "$installed" 2>&1 | grep -v 'No such file' || true)" ""
    expect "$1: no product" "$(products)" "0"
    expect "$1: 64-bit host cannot create" "$(create $wine64)" "not created 800a01ad END "
}
working() {  # WHEN
    expect "$1: 64-bit host creates it" "$(create $wine64)" "created END "
    expect "$1: 32-bit host creates it" "$(create $wine32)" "created END "
    expect "$1: x64 oskiva.exe doctor" "$(doctor $wine64 x64)" "0"
    expect "$1: x86 oskiva.exe doctor" "$(doctor $wine32 x86)" "0"
}

echo "== the x86 package on 64-bit Windows"
expect "x86 package refused" "$(msiexec /i 'C:\oskiva-x86.msi' | sed 's/^[1-9][0-9]*$/failed/')" "failed"
expect "x86 package installed nothing" "$(products)" "0"

echo "== install, check, remove"
expect "msiexec /i" "$(msiexec /i 'C:\oskiva.msi')" "0"
for file in README.txt LICENSE.txt x86/Oskiva.DLL x86/oskiva.exe x64/Oskiva.DLL x64/oskiva.exe \
    docs/windows.md examples/AccountInquiry.vbs examples/AccountInquiry.toml include/Oskiva.h; do
    [ -f "$installed/$file" ] || { echo "FAIL nothing installed as $file"; failures=$((failures + 1)); }
done
expect "one product" "$(products)" "1"
working "installed"
# The version as Windows reports it, from both DLLs.
cat >"$work/Version.js" <<'EOF'
var fso = new ActiveXObject("Scripting.FileSystemObject");
WScript.Echo(fso.GetFileVersion("C:\\Program Files\\Oskiva\\x86\\Oskiva.DLL") + " " +
             fso.GetFileVersion("C:\\Program Files\\Oskiva\\x64\\Oskiva.DLL"));
WScript.Quit(0);
EOF
"$wine64" cscript //nologo "$(windows_path "$work/Version.js")" >"$work/version.out" 2>&1 </dev/null || true
version=$(sed -n 's/^project(Oskiva VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../CMakeLists.txt")
expect "file versions" "$(tr -d '\r' <"$work/version.out")" "$version $version"

# The package's registration against the DLLs' own: each regsvr32 run over
# it must find everything already as it writes it. Wine's RegisterTypeLib
# adds the disk-image flag (8) to the library's FLAGS, where the package
# writes the library's own flags (0) as Windows does; and the shared
# HELPDIR names the folder of whichever DLL registered last.
registry $wine64 >"$work/msi-64"
registry $wine32 >"$work/msi-32"
"$wine64" regsvr32 /s 'C:\Program Files\Oskiva\x86\Oskiva.DLL' >"$work/reg.out" 2>&1 </dev/null || true
"$wine64" regsvr32 /s 'C:\Program Files\Oskiva\x64\Oskiva.DLL' >"$work/reg.out" 2>&1 </dev/null || true
"$wine32" regsvr32 /s 'C:\Program Files\Oskiva\x86\Oskiva.DLL' >"$work/reg.out" 2>&1 </dev/null || true
registry $wine64 >"$work/dll-64"
registry $wine32 >"$work/dll-32"
normal() { sed '/\\FLAGS$/{n;d}; /\\HELPDIR$/{n;d}' "$1"; }
for view in 64 32; do
    normal "$work/dll-$view" >"$work/dll-$view.normal"
    expect "$view-bit view: the package writes what the DLLs write" \
        "$(normal "$work/msi-$view" | diff - "$work/dll-$view.normal" | grep '^[<>]' | tr '\n' ' ' || true)" ""
done
expect "registry written" "$(grep -c "InprocServer32" "$work/msi-64" "$work/msi-32" | tr '\n' ' ')" \
    "$work/msi-64:1 $work/msi-32:1 "

expect "msiexec /x" "$(msiexec /x 'C:\oskiva.msi')" "0"
nothing_left "removed"

echo "== upgrade to the next version"
expect "msiexec /i this version" "$(msiexec /i 'C:\oskiva.msi')" "0"
"$wine64" reg add 'HKLM\SOFTWARE\Oskiva\Trace' /v File /d 'C:\oskiva-trace.log' /f >"$work/reg.out" 2>&1 </dev/null
expect "msiexec /i the next version" "$(msiexec /i 'C:\oskiva-next.msi')" "0"
expect "one product after the upgrade" "$(products)" "1"
working "upgraded"
expect "msiexec /x the next version" "$(msiexec /x 'C:\oskiva-next.msi')" "0"
"$wine64" reg query 'HKLM\SOFTWARE\Oskiva\Trace' /v File >"$work/reg.out" 2>&1 </dev/null || true
expect "the user's trace setting is kept" "$(tr -d '\r' <"$work/reg.out" | grep -o 'File.*' | tr -s ' ')" \
    "File REG_SZ C:\\oskiva-trace.log"
"$wine64" reg delete 'HKLM\SOFTWARE\Oskiva' /f >"$work/reg.out" 2>&1 </dev/null
nothing_left "upgraded and removed"

[ "$failures" -eq 0 ] && echo "msi: all checks passed" || echo "msi: $failures checks failed"
[ "$failures" -eq 0 ]
