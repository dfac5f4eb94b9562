#!/bin/sh
# check_resources.sh WINDRES PROGRAM VERSION ARCHITECTURE
# Reads oskiva.exe's resources back and fails unless its version resource
# names the product, describes the program and carries VERSION (1.0.0.1) as
# Windows shows it, and its manifest asks for the UTF-8 code page and long
# paths for ARCHITECTURE (x86, amd64).
set -eu
windres=$1
program=$2
version=$3
architecture=$4
resources=$("$windres" -i "$program" -O rc) || { echo "$program: its resources cannot be read"; exit 1; }
commas=$(echo "$version" | sed 's/\./, /g')
status=0
expect() {
    if ! printf '%s\n' "$resources" | grep -qF -- "$1"; then
        echo "$program: no $1"
        status=1
    fi
}
expect "FILEVERSION $commas"
expect "PRODUCTVERSION $commas"
expect "VALUE \"FileVersion\", \"$version\""
expect "VALUE \"ProductVersion\", \"$version\""
expect "VALUE \"ProductName\", \"Oskiva\""
expect "VALUE \"OriginalFilename\", \"oskiva.exe\""
expect "VALUE \"FileDescription\", \"Oskiva tools: "
expect "1 24 /* RT_MANIFEST */"
expect "processorArchitecture=\"\"$architecture\"\""
expect "<activeCodePage xmlns=\"\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\"\">UTF-8</activeCodePage>"
expect "<longPathAware xmlns=\"\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\"\">true</longPathAware>"
expect "<requestedExecutionLevel level=\"\"asInvoker\"\""
manifests=$(printf '%s\n' "$resources" | grep -c 'RT_MANIFEST' || true)
[ "$manifests" = 1 ] || { echo "$program: $manifests manifests, not one"; status=1; }
[ $status -ne 0 ] || echo "$program: version $version, manifest for $architecture"
exit $status
