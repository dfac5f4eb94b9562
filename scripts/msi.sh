#!/bin/sh
# msi.sh [OUTPUT_DIR [VERSION]]: the Windows Installer packages
# Oskiva-VERSION-x64.msi (both DLLs, for 64-bit Windows) and
# Oskiva-VERSION-x86.msi (for 32-bit Windows), built with wixl from
# packaging/Oskiva.wxs and the release zip's files (scripts/package.sh, run
# here). The registry entries are generated from the DLL's own registration
# script and IDL by oskiva_msi_registry (native build). VERSION defaults to
# the project VERSION; another one is only for testing upgrades.
set -eu
cd "$(dirname "$0")/.."
top=$(pwd)
out=${1:-$top/build/package}
version=${2:-$(sed -n 's/^project(Oskiva VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)}
mkdir -p "$out"
out=$(cd "$out" && pwd)
command -v wixl >/dev/null || { echo "msi: wixl is missing: sh scripts/setup.sh" >&2; exit 1; }

zip=$(sh scripts/package.sh "$out")
stage=${zip%.zip}
# The generator of the registry entries: given by the build target, else built.
generator=${OSKIVA_MSI_REGISTRY:-}
if [ -z "$generator" ]; then
    cmake --preset native >/dev/null
    cmake --build --preset native --target oskiva_msi_registry >/dev/null
    generator=build/native/packaging/oskiva_msi_registry
fi

generated=$out/msi
rm -rf "$generated"
mkdir -p "$generated"
for arch in x86 x64; do
    build=win32 kind=win32
    [ $arch = x64 ] && build=win64 kind=win64
    "$generator" com/Oskiva.rgs com/Oskiva.idl \
        "build/$build/com/generated/Oskiva.tlb" "OskivaDll_$arch" "$(echo $arch | tr a-z A-Z)DIR" $kind \
        >"$generated/registry-$arch.wxi"
done

# Everything beside the binaries, as wixl-heat lists it.
content() {  # WIN64
    (cd "$stage" && find README.txt LICENSE.txt CHANGELOG.md docs examples include -type f | LC_ALL=C sort) |
        sed "s|^|$stage/|" |
        wixl-heat -p "$stage/" --component-group Content --directory-ref INSTALLDIR --var var.Stage ${1:+--win64}
}

for arch in x64 x86; do
    win64="" platform=x86
    [ $arch = x64 ] && win64=yes platform=x64
    content "$win64" >"$generated/content-$arch.wxs"
    flag=no
    [ -n "$win64" ] && flag=yes
    # wixl takes sources relative to the folder it runs in.
    (cd "$stage" && wixl -a $platform -o "$out/Oskiva-$version-$arch.msi" \
        -D Version="$version" -D Arch=$arch -D Stage=. -I "$generated" -D Win64=$flag \
        "$top/packaging/Oskiva.wxs" "$generated/content-$arch.wxs")
    echo "$out/Oskiva-$version-$arch.msi"
done
