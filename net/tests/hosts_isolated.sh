#!/bin/sh
# Runs a command as tests/isolated.sh does (a private network namespace with
# only loopback up), and with /etc/hosts extended, in a private mount
# namespace, by the names the resolver tests look up: one with only an IPv6
# address and one with both. The IPv6 address is one of loopback's there, not
# ::1, which the system's resolver also gives as 127.0.0.1.
set -eu
hosts=$(mktemp /tmp/oskiva-hosts.XXXXXX)
trap 'rm -f "$hosts"' EXIT
{
    cat /etc/hosts
    echo "fd00:5e57::1 ipv6-only.oskiva.test"
    echo "127.0.0.1 both.oskiva.test"
    echo "fd00:5e57::1 both.oskiva.test"
} >"$hosts"
inner='mount --bind "$0" /etc/hosts && ip link set lo up && ip -6 addr add fd00:5e57::1/128 dev lo nodad && "$@"'
if [ "$(id -u)" -eq 0 ]; then
    unshare -n -m sh -c "$inner" "$hosts" "$@"
else
    unshare -rnm sh -c "$inner" "$hosts" "$@"
fi
