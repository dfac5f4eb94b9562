#!/bin/sh
# Fails when a Win32 binary needs a DLL of MinGW's runtime (libgcc,
# libstdc++, libwinpthread): everything of it must be linked statically.
set -eu
status=0
for binary in "$@"; do
    imports=$(i686-w64-mingw32-objdump -p "$binary" | sed -n 's/^[[:space:]]*DLL Name: //p')
    for dll in $imports; do
        case $(echo "$dll" | tr 'A-Z' 'a-z') in
        libgcc*|libstdc++*|libwinpthread*|libssp*)
            echo "$binary needs $dll"
            status=1
            ;;
        esac
    done
done
[ $status -eq 0 ] && echo "only system DLLs imported"
exit $status
