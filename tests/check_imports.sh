#!/bin/sh
# check_imports.sh OBJDUMP FORMAT BINARY...
# Fails when a Windows binary is not of the PE format of its build (pei-i386,
# pei-x86-64), needs a DLL of MinGW's runtime (libgcc, libstdc++,
# libwinpthread: everything of it must be linked statically), or any DLL
# that is not one of the system DLLs Windows has everywhere (TLS is
# Schannel's, through secur32 and crypt32).
set -eu
objdump=$1
format=$2
shift 2
status=0
for binary in "$@"; do
    if ! headers=$("$objdump" -p "$binary"); then
        echo "$binary cannot be read by $objdump"
        status=1
        continue
    fi
    if ! echo "$headers" | grep -q "file format $format\$"; then
        echo "$binary is not $format:$(echo "$headers" | sed -n 's/.*file format//p')"
        status=1
    fi
    imports=$(echo "$headers" | sed -n 's/^[[:space:]]*DLL Name: //p')
    [ -n "$imports" ] || { echo "$binary lists no imports"; status=1; }
    for dll in $imports; do
        case $(echo "$dll" | tr 'A-Z' 'a-z') in
        libgcc*|libstdc++*|libwinpthread*|libssp*)
            echo "$binary needs $dll"
            status=1
            ;;
        advapi32.dll|crypt32.dll|kernel32.dll|msvcrt.dll|ole32.dll|oleaut32.dll|secur32.dll|ws2_32.dll|\
            shell32.dll|version.dll|user32.dll) ;;
        *)
            echo "$binary needs $dll, which is not a system DLL"
            status=1
            ;;
        esac
    done
done
[ $status -eq 0 ] && echo "only system DLLs imported, all $format"
exit $status
