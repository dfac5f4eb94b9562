# Shared by the shell tests that run under Wine: sourced, not run.
# expect WHAT GOT WANT prints "ok" or a FAIL with both values and counts the
# failures; windows_path turns a Linux path into Wine's Z: path.
failures=0
expect() {
    if [ "$2" = "$3" ]; then
        echo "ok   $1"
    else
        printf 'FAIL %s\n  got:  %s\n  want: %s\n' "$1" "$2" "$3"
        failures=$((failures + 1))
    fi
}

windows_path() { printf "Z:%s\n" "$1" | tr / "\\\\"; }
