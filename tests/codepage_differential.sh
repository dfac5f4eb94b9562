#!/bin/sh
# The native code-page converter against the system's under Wine: random
# cases for every code page the native converter knows, converted by both
# builds. Needs the native and win32 builds, and a running Wine prefix.
#   sh tests/codepage_differential.sh [CASES_PER_PAGE] [SEED]
set -eu
cd "$(dirname "$0")/.."
cases=$(mktemp /tmp/oskiva-codepages.XXXXXX)
report=$(mktemp /tmp/oskiva-codepages-report.XXXXXX)
trap 'rm -f "$cases" "$report"' EXIT
build/native/tests/differential/codepage_cases "${1:-200}" "${2:-1}" >"$cases"
# Wine's output goes to a file, never a pipe (its background processes
# would keep a pipe open).
status=0
wine build/win32/tests/differential/codepage_check.exe "Z:$cases" "Z:$PWD/tests/differential/known_differences.txt" \
    >"$report" 2>&1 </dev/null || status=$?
tr -d '\r' <"$report" | grep -v '^  ' | grep -v ', known$' || true
exit $status
