# Sourced by the scripts that run Windows programs: a private Wine prefix of
# their own. start_wine win32|win64 makes one in /tmp and starts its
# wineserver first, outside any pipe: Wine's background processes inherit the
# first wine process's stderr and would keep whoever reads it (CTest) waiting.
# A win64 prefix is a WoW64 one; its programs start with the 64-bit loader,
# since Debian's `wine` would start them as 32-bit processes. stop_wine ends
# that wineserver and removes the prefix. When the caller runs a prefix of
# that bitness already and says so (OSKIVA_SHARED_PREFIX=win32|win64, as the
# test command does), start_wine uses it and stop_wine leaves it running.
start_wine() {
    if [ "${OSKIVA_SHARED_PREFIX:-}" = "$1" ] && [ -n "${WINEPREFIX:-}" ]; then
        wine_borrowed=1
        return 0
    fi
    WINEPREFIX=$(mktemp -d "/tmp/oskiva-$1.XXXXXX")
    export WINEPREFIX WINEARCH=$1 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    wineserver -p >/dev/null 2>&1 </dev/null
    if [ "$1" = win64 ]; then
        /usr/lib/wine/wine64 cmd /c exit >/dev/null 2>&1 </dev/null
    else
        wine cmd /c exit >/dev/null 2>&1 </dev/null
    fi
}

stop_wine() {
    if [ -n "${wine_borrowed:-}" ]; then
        wine_borrowed=""
        return 0
    fi
    # Without a prefix of ours, wineserver -k would stop the user's own.
    [ -n "${WINEPREFIX:-}" ] || return 0
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
    WINEPREFIX=""
}
