#!/bin/sh
# Installs every system package that building and testing need on Debian 12.
# Idempotent: on a machine that has everything it only checks and returns.
set -eu
# The test command has run it already for the scripts it starts.
[ "${OSKIVA_SETUP_DONE:-}" = 1 ] && exit 0

packages="cmake ninja-build g++ googletest iproute2 util-linux python3 zip unzip llvm-14
g++-mingw-w64-i686-posix mingw-w64-i686-dev binutils-mingw-w64-i686 mingw-w64-tools
g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64
wine wine32:i386 wine64 libwine-dev
clang-14 libclang-rt-14-dev libtomlplusplus-dev libcli11-dev nlohmann-json3-dev libbenchmark-dev
wixl msitools libssl-dev openssl"

missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
        SUDO=sudo
    else
        echo "setup: these packages are missing:$missing" >&2
        echo "setup: installing them needs root; run as root: sh scripts/setup.sh" >&2
        exit 1
    fi
fi

echo "setup: installing$missing"
echo "setup: (MinGW-w64 and Wine take about 1.6 GB and a few minutes on a fresh machine)"
export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO apt-get install -y --no-install-recommends -o Dpkg::Progress-Fancy=0 $missing |
    grep -E '^(Get:|Setting up|E:)' || true
# A failed install must stop here, not surface later as a missing compiler.
for p in $missing; do
    if ! dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
        echo "setup: $p could not be installed" >&2
        exit 1
    fi
done
echo "setup: done"
