#!/bin/sh
# package_test.sh ZIP SCRIPTS_DIR
# The release zip as a user meets it, in a 64-bit (WoW64) Wine prefix: unpack
# it, run register.cmd from the 64-bit and from the 32-bit command prompt, and
# each time create the object from both script hosts; then unregister.cmd,
# after which neither host can create it.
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
    register.cmd unregister.cmd LICENSE.txt CHANGELOG.md README.md docs/reference.md examples/AccountInquiry.vbs \
    include/Oskiva.h; do
    [ -f "$package/$file" ] || { echo "FAIL the package has no $file"; failures=$((failures + 1)); }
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
