#!/bin/sh
# Makes the native build's code-page tables again: builds the generator
# (message/codepages/TableGenerator_win32.cpp) with the win32 preset, runs it
# under a private Wine prefix, and writes message/codepages/CodePageTables.bin.
# Prints each code page's share. Check the result with
# `sh tests/codepage_differential.sh exhaustive`.
#   sh scripts/codepage_tables.sh
set -eu
cd "$(dirname "$0")/.."
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j 6 --target codepage_tables >/dev/null
. scripts/wine_prefix.sh
trap stop_wine EXIT
start_wine win32
report=$(mktemp /tmp/oskiva-codepage-tables.XXXXXX)
status=0
# Wine's output goes to a file, never a pipe.
wine build/win32/message/codepage_tables.exe "Z:$PWD/message/codepages/CodePageTables.bin" >"$report" 2>&1 </dev/null ||
    status=$?
tr -d '\r' <"$report"
rm -f "$report"
exit $status
