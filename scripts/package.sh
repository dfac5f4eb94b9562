#!/bin/sh
# package.sh [OUTPUT_DIR]: the release zip, Oskiva-VERSION.zip, with x86\ and
# x64\ (Oskiva.DLL, Oskiva.tlb, oskiva.exe, Oskiva.manifest), register.cmd,
# unregister.cmd, the examples, the docs, the C++ header, README.txt, LICENSE
# and CHANGELOG, every text file with CRLF line ends.
# The binaries are those of the win32 and win64 builds the tests run, built
# here if needed, with their debug information stripped.
set -eu
cd "$(dirname "$0")/.."
top=$(pwd)
out=${1:-$top/build/package}
version=$(sed -n 's/^project(Oskiva VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "package: no version in CMakeLists.txt" >&2; exit 1; }
name=Oskiva-$version
stage=$out/$name

for preset in win32 win64; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" --target Oskiva oskiva_tool >/dev/null
done

rm -rf "$stage" "$out/$name.zip"
mkdir -p "$stage"
ship() {  # ARCH BUILD STRIP MANIFEST_ARCH
    mkdir -p "$stage/$1"
    "$3" --strip-all -o "$stage/$1/Oskiva.DLL" "build/$2/com/Oskiva.DLL"
    "$3" --strip-all -o "$stage/$1/oskiva.exe" "build/$2/tools/oskiva.exe"
    cp "build/$2/com/generated/Oskiva.tlb" "$stage/$1/Oskiva.tlb"
    sed "s/processorArchitecture=\"x86\"/processorArchitecture=\"$4\"/; s/of the x86 Oskiva.DLL/of the $1 Oskiva.DLL/;
         s/name=\"Oskiva\" version=\"[0-9.]*\"/name=\"Oskiva\" version=\"$version\"/" \
        packaging/Oskiva.manifest >"$stage/$1/Oskiva.manifest"
}
ship x86 win32 i686-w64-mingw32-strip x86
ship x64 win64 x86_64-w64-mingw32-strip amd64

cp packaging/register.cmd packaging/unregister.cmd "$stage/"
sed "s/@VERSION@/$version/g" packaging/README.txt >"$stage/README.txt"
cp packaging/LICENSE "$stage/LICENSE.txt"
cp packaging/CHANGELOG.md "$stage/"
cp -r docs "$stage/docs"
mkdir -p "$stage/examples/cpp"
for example in examples/AccountInquiry.* examples/BalanceInquiry.* examples/StatementSummary.*; do
    cp "$example" "$stage/examples/"
done
cp examples/cpp/AccountInquiry.cpp examples/cpp/BalanceInquiry.cpp "$stage/examples/cpp/"
# What an early-bound C++ client includes and links.
mkdir -p "$stage/include"
cp build/win32/com/generated/Oskiva.h build/win32/com/generated/Oskiva_i.c "$stage/include/"

# Every text file is for Windows: CRLF line ends (VBA's import needs them,
# Notepad before Windows 10 shows LF-only text as one line).
find "$stage" -type f ! -name '*.DLL' ! -name '*.exe' ! -name '*.tlb' | while read -r file; do
    sed 's/\r*$/\r/' "$file" >"$file.crlf" && mv "$file.crlf" "$file"
done

(cd "$out" && zip -qr -X "$name.zip" "$name")
echo "$out/$name.zip"
