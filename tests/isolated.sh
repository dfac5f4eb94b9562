#!/bin/sh
# Runs a command in a private network namespace whose only interface is
# loopback, so a test that resolves host names cannot reach any other machine.
set -eu
if [ "$(id -u)" -eq 0 ]; then
    exec unshare -n sh -c 'ip link set lo up && exec "$@"' isolated "$@"
fi
exec unshare -rn sh -c 'ip link set lo up && exec "$@"' isolated "$@"
