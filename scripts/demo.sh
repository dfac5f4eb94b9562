#!/bin/sh
# The demo: Oskiva.DLL doing its job. It installs and builds what is missing,
# registers the DLL in a private Wine prefix, starts the sample host on
# 127.0.0.1, runs the VBScript example against it through Wine's script host,
# and then runs it once more with the host stopped; then once over TLS, with
# a certificate made for the host. Then a host that answers in a layout of
# its own behind a length prefix, whole and short. It cleans up after itself.
set -eu
cd "$(dirname "$0")/.."
top=$(pwd)
log=$top/build/demo.log
layout=examples/AccountInquiry.toml
client=examples/AccountInquiry.vbs
framed=examples/BalanceInquiry.toml
framed_client=examples/BalanceInquiry.vbs

step() { printf '\n== %s\n' "$*"; }
fail() {
    printf 'demo: %s\n' "$*" >&2
    exit 1
}

step "Setting up (packages are installed only when missing)"
sh scripts/setup.sh || fail "the packages could not be installed: run  sh scripts/setup.sh  as root and try again"
for tool in cmake ninja wine wineserver i686-w64-mingw32-g++-posix; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing: run  sh scripts/setup.sh  as root"
done

step "Building Oskiva.DLL and the oskiva tool (only what changed)"
mkdir -p build
: >"$log"
build() {
    cmake --preset "$1" >>"$log" 2>&1 && cmake --build --preset "$1" --target "$2" >>"$log" 2>&1 ||
        fail "the $1 build failed; its output is in $log"
}
build native oskiva_tool
build win32 Oskiva
oskiva=$top/build/native/tools/oskiva
dll=$top/build/win32/com/Oskiva.DLL
echo "built $dll"

# Everything below is stopped and removed on the way out, whatever happens.
. scripts/wine_prefix.sh
peer_pid=""
cleanup() {
    [ -n "$peer_pid" ] && kill "$peer_pid" 2>/dev/null
    stop_wine
}
trap cleanup EXIT
trap 'exit 130' INT TERM

step "Registering it in a private Wine prefix (about 10 s to make the prefix)"
start_wine win32
wine cmd /c exit >/dev/null 2>&1 </dev/null || fail "Wine cannot start: run  sh scripts/setup.sh  as root"
peer_out=$WINEPREFIX/peer.out
wine regsvr32 /s "Z:$dll" </dev/null >/dev/null 2>&1 || fail "regsvr32 could not register $dll"
echo "regsvr32 Oskiva.DLL: registered"

step "The message the client declares ($client), as the tool encodes it"
"$oskiva" encode "$layout"

# start_peer LAYOUT [OPTIONS...]: the sample host on any free port (printed):
# the demo must not depend on the layout's 7000 being free. It ends after
# its one connection (--count 1); sets port and peer_pid.
start_peer() {
    "$oskiva" peer "$@" --port 0 --count 1 >"$peer_out" 2>&1 &
    peer_pid=$!
    port=""
    tries=0
    while [ -z "$port" ] && [ $tries -lt 50 ]; do
        port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\),.*/\1/p' "$peer_out")
        [ -n "$port" ] || { kill -0 "$peer_pid" 2>/dev/null || break; sleep 0.1; }
        tries=$((tries + 1))
    done
    [ -n "$port" ] || fail "the sample host did not start: $(cat "$peer_out")"
    head -n 1 "$peer_out"
}

# What the host received and answered, once its one connection has ended;
# with LINES, only its last lines. (Not in a pipeline: peer_pid is the
# shell's own.)
peer_said() {
    wait "$peer_pid" || true
    peer_pid=""
    if [ $# -gt 0 ]; then tail -n "$1" "$peer_out"; else tail -n +2 "$peer_out"; fi
}

step "Starting the sample host: oskiva peer $layout"
start_peer "$layout"

# run_client SCRIPT [ARGUMENT...]: the client against the host just started.
run_client() {
    script=$1
    shift
    wine cscript //nologo "Z:$top/$script" "127.0.0.1:$port" "$@" </dev/null 2>&1 | tr -d '\r'
}

step "cscript $client 127.0.0.1:$port  (GetVal of each reply field, then GetRspVal)"
run_client "$client"

step "What the host received and answered"
peer_said

step "Once more with the host stopped: the deliberate failure (refused at once)"
run_client "$client"

# The same exchange over TLS: a certificate made here for the host, the
# client trusting exactly it by its SHA-256 fingerprint.
step "Over TLS: a certificate made for the sample host, pinned by the client"
tls_dir=$WINEPREFIX/tls
mkdir -p "$tls_dir"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$tls_dir/host.key" -out "$tls_dir/host.pem" -days 1 \
    -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 >/dev/null 2>&1 ||
    fail "openssl could not make a certificate: run  sh scripts/setup.sh  as root"
fingerprint=$(openssl x509 -in "$tls_dir/host.pem" -noout -fingerprint -sha256 | cut -d= -f2)
echo "the host's certificate: SHA-256 $fingerprint"
start_peer "$layout" --tls-cert "$tls_dir/host.pem" --tls-key "$tls_dir/host.key"
echo "cscript $client 127.0.0.1:$port $fingerprint"
tls_said=$(run_client "$client" "$fingerprint")
echo "$tls_said"
peer_said 1
case "$tls_said" in result=0*) ;; *) fail "the exchange over TLS failed" ;; esac

# A host that answers in a layout of its own, each message behind a 2-byte
# length: the client declares the reply's fields with SetReplyField and sets
# Framing (the tool makes the same calls from the layout file).
step "A reply in a layout of its own, behind a length prefix: $framed"
"$oskiva" encode "$framed"
for short in "" 6; do
    if [ -z "$short" ]; then
        step "The host answers the whole reply layout"
        start_peer "$framed"
    else
        step "The host answers with its first 6 bytes alone: a short reply is data, the fields beyond it read empty"
        start_peer "$framed" --short "$short"
    fi
    if [ -f "$framed_client" ]; then
        echo "cscript $framed_client 127.0.0.1:$port"
        run_client "$framed_client"
    else
        echo "oskiva exchange $framed --host 127.0.0.1:$port"
        "$oskiva" exchange "$framed" --host "127.0.0.1:$port" | sed -n '/^result:/,$p' || true
    fi
    peer_said 2
done
echo
echo "demo: done"
