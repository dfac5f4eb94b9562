#!/bin/sh
# Installs every system package that building and testing need on Debian 12.
# Idempotent: on a machine that has everything it only checks and returns.
set -eu

packages="cmake ninja-build g++ googletest iproute2 util-linux
g++-mingw-w64-i686-posix mingw-w64-i686-dev binutils-mingw-w64-i686 mingw-w64-tools
wine wine32:i386 wine64 libwine-dev
libtomlplusplus-dev libcli11-dev python3"

missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
