#!/bin/sh
# The native code-page converter against the system's under Wine: the same
# texts converted by codepage_cases of the native build and of the Win32
# build, in every listed code page, compared line by line. Any difference
# fails. Needs both builds and a running Wine prefix (scripts/wine_prefix.sh).
#   sh tests/codepage_differential.sh [CASES_PER_PAGE] [SEED]   random texts
#   sh tests/codepage_differential.sh exhaustive   every byte, pair and unit
set -eu
cd "$(dirname "$0")/.."
if [ "${1:-}" = exhaustive ]; then
    set -- exhaustive
else
    set -- random "${1:-200}" "${2:-1}"
fi
native=$(mktemp /tmp/oskiva-codepages-native.XXXXXX)
windows=$(mktemp /tmp/oskiva-codepages-wine.XXXXXX)
trap 'rm -f "$native" "$windows"' EXIT
build/native/tests/differential/codepage_cases "$@" >"$native"
# Wine's output goes to a file, never a pipe (its background processes
# would keep a pipe open).
wine build/win32/tests/differential/codepage_cases.exe "$@" >"$windows" 2>&1 </dev/null
tr -d '\r' <"$windows" >"$windows.lf" && mv "$windows.lf" "$windows"
# Per code page and direction, the count of cases that differ and the first
# three of them; the native result first.
paste -d '|' "$native" "$windows" | awk -F '|' '
    $1 != $2 {
        split($1 != "" ? $1 : $2, f, " ")
        key = f[2] " " f[1]
        if (!(key in count)) order[++pairs] = key
        if (++count[key] <= 3) shown[key] = shown[key] "  native " $1 "\n  Wine   " $2 "\n"
    }
    END {
        for (i = 1; i <= pairs; i++) {
            printf "code page %s: %d cases differ\n%s", order[i], count[order[i]], shown[order[i]]
        }
        printf "%d cases, %d code page and direction pairs differ\n", NR, pairs
        exit pairs != 0
    }'
