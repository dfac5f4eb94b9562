#!/bin/sh
# package_test.sh ZIP SCRIPTS_DIR
# The release zip as a user meets it, in a 64-bit (WoW64) Wine prefix: unpack
# it, run register.cmd from the 64-bit and from the 32-bit command prompt, and
# each time create the object from both script hosts; then unregister.cmd,
# after which neither host can create it. Before that: the files it must hold,
# CRLF line ends in every text file, and the DLLs' version resources.
# Runs in $WINEPREFIX, a WoW64 prefix whose wineserver is already started and
# where nothing of Oskiva is registered. Wine's output goes to files.
set -eu
[ -d "${WINEPREFIX:-}/drive_c/windows/syswow64" ] || { echo "package_test: WINEPREFIX must name a WoW64 prefix"; exit 1; }
zip=$(realpath "$1")
scripts=$(realpath "$2")
wine64=/usr/lib/wine/wine64
wine32=wine

work=$(mktemp -d /tmp/oskiva-package.XXXXXX)
trap 'rm -rf "$work"' EXIT
(cd "$work" && unzip -q "$zip")
package=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'Oskiva-*')

. "$(dirname "$0")/expect.sh"

for file in x86/Oskiva.DLL x86/Oskiva.tlb x86/oskiva.exe x64/Oskiva.DLL x64/Oskiva.tlb x64/oskiva.exe \
    register.cmd unregister.cmd LICENSE.txt CHANGELOG.md README.txt docs/windows.md docs/reference.md \
    examples/AccountInquiry.vbs examples/AccountInquiry.bas include/Oskiva.h; do
    [ -f "$package/$file" ] || { echo "FAIL the package has no $file"; failures=$((failures + 1)); }
done

# Every text file in it is for Windows: each line ends in CRLF.
cr=$(printf '\r')
lf_only=$(find "$package" -type f ! -name '*.DLL' ! -name '*.exe' ! -name '*.tlb' | while read -r file; do
    LC_ALL=C grep -q -v "$cr\$" "$file" && echo "${file#"$package/"}"
done | LC_ALL=C sort | tr '\n' ' ')
expect "text files with LF-only lines" "$lf_only" ""
expect "README.txt names the version" "$(head -n 1 "$package/README.txt" | tr -d '\r')" "Oskiva ${package##*/Oskiva-}"

# The DLLs' version resources: product, a description of each, the version.
for arch in x86 x64; do
    windres=i686-w64-mingw32-windres
    [ $arch = x64 ] && windres=x86_64-w64-mingw32-windres
    "$windres" -i "$package/$arch/Oskiva.DLL" -O rc >"$work/$arch.rc" 2>/dev/null || true
    expect "$arch DLL's version resource" \
        "$(grep -E '"(ProductName|FileDescription|FileVersion|ProductVersion)"' "$work/$arch.rc" | tr -s ' ' | tr '\n' '|')" \
        " VALUE \"FileDescription\", \"Oskiva.Linker, fixed-layout TCP exchanges for COM automation ($arch)\"| VALUE \"FileVersion\", \"${package##*/Oskiva-}\"| VALUE \"ProductName\", \"Oskiva\"| VALUE \"ProductVersion\", \"${package##*/Oskiva-}\"|"
done

# A command file run by the loader's cmd: its output on one line and its exit code.
command_file() {  # LOADER FILE
    "$1" cmd /c "$(windows_path "$package/$2")" >"$work/cmd.out" 2>&1 </dev/null && status=0 || status=$?
    printf '%s| %s\n' "$(tr -d '\r' <"$work/cmd.out" | tr '\n' ' ')" "$status"
}
create() {  # LOADER
    "$1" cscript //nologo "$(windows_path "$scripts/Create.js")" >"$work/host.out" 2>&1 </dev/null || true
    tr -d '\r' <"$work/host.out" | tr '\n' ' '
}

x86=$(windows_path "$package/x86/Oskiva.DLL")
x64=$(windows_path "$package/x64/Oskiva.DLL")
registered="Registered $x86 for 32-bit hosts. Registered $x64 for 64-bit hosts. | 0"
unregistered="Unregistered $x86 for 32-bit hosts. Unregistered $x64 for 64-bit hosts. | 0"
for prompt in 64 32; do
    loader=$wine64
    [ $prompt = 32 ] && loader=$wine32
    echo "== from the $prompt-bit command prompt"
    expect "register.cmd" "$(command_file $loader register.cmd)" "$registered"
    expect "64-bit host creates it" "$(create $wine64)" "created END "
    expect "32-bit host creates it" "$(create $wine32)" "created END "
    expect "unregister.cmd" "$(command_file $loader unregister.cmd)" "$unregistered"
    expect "64-bit host cannot" "$(create $wine64)" "not created 800a01ad END "
    expect "32-bit host cannot" "$(create $wine32)" "not created 800a01ad END "
done

[ "$failures" -eq 0 ] && echo "package: all checks passed" || echo "package: $failures checks failed"
[ "$failures" -eq 0 ]
