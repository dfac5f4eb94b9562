#!/bin/sh
# The benchmark command: builds the native, Win32 and x64 programs, then
# prints the codec, text and lookup figures beside their floors, natively and
# from the Win32 and x64 builds under private Wine prefixes, the loopback
# exchange beside raw and minimal clients the same three ways (against native
# echo servers; over TLS beside plain TCP against native TLS servers), what
# the trace adds to an exchange, the shipped DLLs'
# exchange beside a minimal Winsock client, and what creating one COM object
# costs. Figures only. On a shared machine, give it processors of its own:
#   taskset -c 12-14 sh scripts/bench.sh [blocks] [exchanges per block]
set -eu
cd "$(dirname "$0")/.."
blocks=${1:-9}
per_block=${2:-300}

sh scripts/setup.sh
cmake --preset native >/dev/null
cmake --build --preset native -j 8 --target linker_bench codec_bench trace_bench oskiva_echo_peer >/dev/null
# The host record types' codecs, where Google Benchmark is installed, and
# what TLS adds to an exchange, where the TLS channel is built.
for target in field_codec_bench net_tls_bench; do
    cmake --build --preset native -j 8 --target "$target" >/dev/null 2>&1 || true
done
for preset in win32 win64; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j 8 --target codec_bench linker_bench trace_bench dll_exchange_bench create_bench >/dev/null
    cmake --build --preset "$preset" -j 8 --target net_tls_bench >/dev/null 2>&1 || true
done

# Echo servers for 14 and 8,192 bytes, native processes outside Wine, as a
# host on the network would be.
peers=$(mktemp -d /tmp/oskiva-bench.XXXXXX)
build/native/tests/support/oskiva_echo_peer 14 7200 >"$peers/14" &
peer14=$!
build/native/tests/support/oskiva_echo_peer 8192 7200 >"$peers/8192" &
peer8192=$!
. scripts/wine_prefix.sh
finish() {
    stop_wine
    kill "$peer14" "$peer8192" 2>/dev/null || true
    rm -rf "$peers"
}
trap finish EXIT
for size in 14 8192; do
    tries=0
    while [ ! -s "$peers/$size" ] && [ "$tries" -lt 100 ]; do sleep 0.1; tries=$((tries + 1)); done
done
ports="$(cat "$peers/14") $(cat "$peers/8192")"

echo "== $(uname -srm), $(nproc --all) processors (this run on $(nproc)), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "== codec, text and lookup paths (native)"
build/native/bench/codec_bench "$blocks"
if [ -x build/native/bench/field_codec_bench ]; then
    echo "== the host record types' codecs per byte (native)"
    build/native/bench/field_codec_bench --benchmark_repetitions="$blocks" 2>/dev/null
fi
# with_tls PROGRAM...: run through tls_test.sh where it can make its
# certificates and start its servers (native, outside Wine), so that the
# program adds its TLS lines.
with_tls() {
    if command -v openssl >/dev/null 2>&1 && command -v python3 >/dev/null 2>&1; then
        sh net/tests/tls_test.sh net/tests/tls_server.py "$@"
    else
        "$@"
    fi
}
echo "== loopback exchange (native)"
with_tls build/native/bench/linker_bench "$blocks" "$per_block" $ports
echo "== the trace's cost (native)"
build/native/bench/trace_bench "$blocks" "$per_block"
# tls_bench BITS [EMULATOR] PROGRAM: the TLS handshake and an echo on an open
# session beside plain TCP, ten rounds a block.
tls_bench() {
    what=$1
    shift
    eval "program=\${$#}"
    [ -f "$program" ] || return 0
    echo "== TLS beside plain TCP ($what)"
    sh net/tests/tls_test.sh net/tests/tls_server.py "$@" $((blocks * 10)) </dev/null | tr -d '\r'
}
tls_bench native build/native/net/tests/net_tls_bench

for preset in win32 win64; do
    start_wine "$preset"
    if [ "$preset" = win64 ]; then run=/usr/lib/wine/wine64; bits=x64; else run=wine; bits=Win32; fi
    echo "== codec, text and lookup paths ($bits build under Wine)"
    $run "build/$preset/bench/codec_bench.exe" "$blocks" </dev/null | tr -d '\r'
    echo "== loopback exchange ($bits build under Wine)"
    with_tls $run "build/$preset/bench/linker_bench.exe" "$blocks" "$per_block" $ports </dev/null | tr -d '\r'
    echo "== the trace's cost ($bits build under Wine)"
    $run "build/$preset/bench/trace_bench.exe" "$blocks" "$per_block" </dev/null | tr -d '\r'
    tls_bench "$bits build under Wine" "$run" "build/$preset/net/tests/net_tls_bench.exe"
    echo "== the shipped DLL's exchange ($bits, build/$preset/com/Oskiva.DLL, under Wine)"
    echo "| path | figure | floor | floor is | ratio |"
    echo "|---|---|---|---|---|"
    $run "build/$preset/bench/dll_exchange_bench.exe" "$blocks" "$per_block" $ports </dev/null | tr -d '\r'
    if [ "$preset" = win32 ]; then
        echo "== creating one object (Win32 build under Wine, the DLL registered in the private prefix)"
        wine regsvr32 /s "Z:$PWD/build/win32/com/Oskiva.DLL" >/dev/null 2>&1 </dev/null || echo "(regsvr32 failed)"
        echo "| path | figure | floor | floor is | ratio |"
        echo "|---|---|---|---|---|"
        wine build/win32/bench/create_bench.exe "$blocks" </dev/null | tr -d '\r'
    fi
    stop_wine
done
