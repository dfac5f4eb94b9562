#!/bin/sh
# msi_test.sh X64_MSI NEXT_X64_MSI X86_MSI SCRIPTS_DIR     (in a WoW64 prefix)
# msi_test.sh --x86 X86_MSI SCRIPTS_DIR                    (in a 32-bit prefix)
# The installers as an administrator meets them under Wine. In a 64-bit
# (WoW64) prefix: the x86 package refuses 64-bit Windows; the x64 one installs
# with "msiexec /i ... /qn" into Program Files, both script hosts create the
# object, both oskiva.exe doctors find it, the DLLs' file versions are the
# project's, and its registry entries are exactly those the DLLs write
# themselves (regsvr32 over them changes nothing); "msiexec /x" leaves nothing
# of ours, files or registry. Then an upgrade to the next version
# (NEXT_X64_MSI, the same files under a higher version): one product
# afterwards, still working, a trace setting the user made kept through the
# upgrade and the removal. In a 32-bit prefix the x86 package goes through
# the same install, checks and removal.
# Runs in $WINEPREFIX, whose wineserver is already started and where nothing
# of Oskiva is installed. Wine's output goes to files.
set -eu
x86_only=""
if [ "$1" = --x86 ]; then
    x86_only=yes
    shift
    set -- "" "" "$1" "$2"
    [ ! -d "${WINEPREFIX:-}/drive_c/windows/syswow64" ] || { echo "msi_test: --x86 needs a 32-bit prefix"; exit 1; }
else
    [ -d "${WINEPREFIX:-}/drive_c/windows/syswow64" ] || { echo "msi_test: WINEPREFIX must name a WoW64 prefix"; exit 1; }
fi
scripts=$(realpath "$4")
wine32=wine
wine64=/usr/lib/wine/wine64
views="64 32"
if [ -n "$x86_only" ]; then
    wine64=$wine32  # the only loader: msiexec and reg run as 32-bit processes
    views=32
fi
clsid='{47BD4E6B-A11C-4941-B2D8-AB2DF88F9E63}'
libid='{1B9B9F68-F344-4E31-930F-7961C1376798}'
iid='{439828CF-F590-42BE-BA56-F4035E401021}'
iid2='{A420A508-FBB0-4C90-9102-8171E7B2064A}'
installed="$WINEPREFIX/drive_c/Program Files/Oskiva"
version=$(sed -n 's/^project(Oskiva VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../CMakeLists.txt")

work=$(mktemp -d /tmp/oskiva-msi.XXXXXX)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/expect.sh"

# The packages where msiexec finds them by a plain C: path.
[ -n "$x86_only" ] || cp "$1" "$WINEPREFIX/drive_c/oskiva.msi"
[ -n "$x86_only" ] || cp "$2" "$WINEPREFIX/drive_c/oskiva-next.msi"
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
        "HKCR\\Interface\\$iid" "HKCR\\Interface\\$iid2" 'HKLM\SOFTWARE\Oskiva'; do
        if "$1" reg query "$key" /s >"$work/reg.out" 2>&1 </dev/null; then
            tr -d '\r' <"$work/reg.out" | grep -v '^$' || true
        fi
    done
}
products() {  # the installed products named Oskiva
    "$wine64" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s >"$work/uninstall.out" 2>&1 </dev/null || true
    tr -d '\r' <"$work/uninstall.out" | grep -c 'DisplayName.*REG_SZ.*Oskiva' || true
}
loader() {  # VIEW
    if [ "$1" = 64 ]; then echo "$wine64"; else echo "$wine32"; fi
}
arch() {  # VIEW
    if [ "$1" = 64 ]; then echo x64; else echo x86; fi
}
nothing_left() {  # WHEN
    for view in $views; do
        expect "$1: no registry entries, $view-bit view" "$(registry "$(loader $view)")" ""
        expect "$1: $view-bit host cannot create" "$(create "$(loader $view)")" "not created 800a01ad END "
    done
    expect "$1: no files" "$(ls -A "$installed" 2>&1 | grep -v 'No such file' || true)" ""
    expect "$1: no product" "$(products)" "0"
}
working() {  # WHEN
    for view in $views; do
        expect "$1: $view-bit host creates it" "$(create "$(loader $view)")" "created END "
        expect "$1: $(arch $view) oskiva.exe doctor" "$(doctor "$(loader $view)" "$(arch $view)")" "0"
    done
}
installed_files() {
    for view in $views; do
        for file in Oskiva.DLL Oskiva.tlb oskiva.exe; do
            [ -f "$installed/$(arch $view)/$file" ] || { echo "FAIL nothing installed as $(arch $view)/$file"; failures=$((failures + 1)); }
        done
    done
    for file in README.txt LICENSE.txt docs/windows.md examples/AccountInquiry.vbs examples/AccountInquiry.toml \
        include/Oskiva.h; do
        [ -f "$installed/$file" ] || { echo "FAIL nothing installed as $file"; failures=$((failures + 1)); }
    done
    expect "one product" "$(products)" "1"
}
# The version as Windows reports it, from each DLL.
file_versions() {
    for view in $views; do
        printf 'WScript.Echo(new ActiveXObject("Scripting.FileSystemObject").GetFileVersion("C:\\\\Program Files\\\\Oskiva\\\\%s\\\\Oskiva.DLL"));\nWScript.Quit(0);\n' \
            "$(arch $view)" >"$work/Version.js"
        "$wine32" cscript //nologo "$(windows_path "$work/Version.js")" >"$work/version.out" 2>&1 </dev/null || true
        expect "$(arch $view) DLL's file version" "$(tr -d '\r' <"$work/version.out")" "$version"
    done
}
# The package's registration against the DLLs' own: each regsvr32 run over
# it must find everything already as it writes it. Wine's RegisterTypeLib
# adds the disk-image flag (8) to the library's FLAGS, where the package
# writes the library's own flags (0) as Windows does; and the shared
# HELPDIR names the folder of whichever DLL registered last.
same_as_regsvr32() {
    for view in $views; do registry "$(loader $view)" >"$work/msi-$view"; done
    for view in $views; do
        "$(loader $view)" regsvr32 /s "C:\\Program Files\\Oskiva\\$(arch $view)\\Oskiva.DLL" >"$work/reg.out" 2>&1 </dev/null || true
    done
    normal() { sed '/\\FLAGS$/{n;d}; /\\HELPDIR$/{n;d}' "$1"; }
    for view in $views; do
        registry "$(loader $view)" >"$work/dll-$view"
        normal "$work/dll-$view" >"$work/dll-$view.normal"
        expect "$view-bit view: the package writes what the DLLs write" \
            "$(normal "$work/msi-$view" | diff - "$work/dll-$view.normal" | grep '^[<>]' | tr '\n' ' ' || true)" ""
        expect "$view-bit view: registered" "$(grep -c InprocServer32 "$work/msi-$view")" "1"
    done
}

if [ -n "$x86_only" ]; then
    echo "== the x86 package on 32-bit Windows: install, check, remove"
    expect "msiexec /i" "$(msiexec /i 'C:\oskiva-x86.msi')" "0"
    installed_files
    expect "no x64 folder" "$(ls "$installed" | grep -c x64 || true)" "0"
    working "installed"
    file_versions
    same_as_regsvr32
    expect "msiexec /x" "$(msiexec /x 'C:\oskiva-x86.msi')" "0"
    nothing_left "removed"
    [ "$failures" -eq 0 ] && echo "msi x86: all checks passed" || echo "msi x86: $failures checks failed"
    [ "$failures" -eq 0 ]
    exit
fi

echo "== the x86 package on 64-bit Windows"
expect "x86 package refused" "$(msiexec /i 'C:\oskiva-x86.msi' | sed 's/^[1-9][0-9]*$/failed/')" "failed"
expect "x86 package installed nothing" "$(products)" "0"

echo "== install, check, remove"
expect "msiexec /i" "$(msiexec /i 'C:\oskiva.msi')" "0"
installed_files
working "installed"
file_versions
same_as_regsvr32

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
