#!/bin/sh
# Runs the TLS channel's tests (or its benchmark) against loopback TLS servers started here, with
# certificates made here: a test root, a host certificate it issued, one it
# issued that has expired, and a self-signed one.
#   tls_test.sh SERVER.py [EMULATOR] PROGRAM [ARGUMENTS]
# A Windows program (run through an emulator) is given Windows paths.
set -eu
# Files named relative to here still work after the cd below.
for arg do
    shift
    [ -e "$arg" ] && arg=$(cd "$(dirname "$arg")" && pwd)/$(basename "$arg")
    set -- "$@" "$arg"
done
server_script=$1
shift

work=$(mktemp -d /tmp/oskiva-tls.XXXXXX)
server=""
cleanup() {
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

quiet() { "$@" >/dev/null 2>&1 || { echo "tls_test: failed: $*" >&2; "$@"; exit 1; }; }
cat >host.ext <<'END'
basicConstraints = CA:FALSE
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1, IP:::1
END
quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=Oskiva Test Root"
quiet openssl x509 -in ca.pem -outform DER -out ca.der
for name in good expired; do
    quiet openssl req -newkey rsa:2048 -nodes -keyout $name.key -out $name.csr -subj "/O=Oskiva Tests/CN=localhost"
done
quiet openssl x509 -req -in good.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -sha256 \
    -extfile host.ext -out good.pem
# An expired certificate needs dates in the past: only `openssl ca` sets them.
cat >ca.cnf <<'END'
[ca]
default_ca = test
[test]
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = any
[any]
commonName = supplied
organizationName = optional
END
: >index.txt
echo 1000 >serial
quiet openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -in expired.csr -out expired.pem \
    -startdate 20200101000000Z -enddate 20200201000000Z -extfile host.ext -notext
quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout self.key -out self.pem -days 2 \
    -subj "/CN=localhost" -addext "subjectAltName=DNS:localhost,IP:127.0.0.1"

fingerprint() { openssl x509 -in "$1" -outform DER | sha256sum | cut -d' ' -f1; }
python3 "$server_script" ports \
    good:echo:good.pem:good.key trickle:trickle:good.pem:good.key self:echo:self.pem:self.key \
    expired:echo:expired.pem:expired.key cut:cut:good.pem:good.key reset:reset:good.pem:good.key \
    notify:notify:good.pem:good.key old:old:good.pem:good.key plain:plain:good.pem:good.key \
    good6:echo:good.pem:good.key &
server=$!
tries=0
while [ ! -f ports ]; do
    tries=$((tries + 1))
    [ $tries -le 100 ] || { echo "tls_test: the TLS servers did not start" >&2; exit 1; }
    kill -0 "$server" 2>/dev/null || { echo "tls_test: the TLS servers failed" >&2; exit 1; }
    sleep 0.1
done

# Paths as the program sees them: Wine maps / to Z:.
native=1
case "$1" in *wine*) native=0 ;; esac
# (printf, not echo: dash's echo would read "\t" in such a path as a tab)
path() { if [ $native = 1 ]; then printf '%s\n' "$work/$1"; else printf 'Z:%s\n' "$work/$1" | tr / '\\'; fi; }
{
    cat ports
    printf 'root_pem %s\n' "$(path ca.pem)"
    printf 'root_der %s\n' "$(path ca.der)"
    printf 'good_pem %s\n' "$(path good.pem)"
    printf 'good_key %s\n' "$(path good.key)"
    echo "good_sha256 $(fingerprint good.pem)"
    echo "self_sha256 $(fingerprint self.pem)"
    echo "expired_sha256 $(fingerprint expired.pem)"
} >fixture
status=0
OSKIVA_TLS_FIXTURE=$(path fixture) "$@" || status=$?
exit $status
