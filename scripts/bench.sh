#!/bin/sh
# The benchmark command: builds the native and the Win32 programs, then prints
# the codec, text and lookup figures beside their floors (Google Benchmark),
# the loopback exchange beside raw clients natively, and the same exchange
# table from the Win32 build under a private Wine prefix, and what creating
# one COM object costs there. Figures only.
#   sh scripts/bench.sh [blocks] [exchanges per block]
set -eu
cd "$(dirname "$0")/.."
blocks=${1:-9}
per_block=${2:-300}

sh scripts/setup.sh
for preset in native win32; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j 8 --target linker_bench $( [ "$preset" = native ] && echo codec_bench || echo create_bench ) >/dev/null
done

echo "== $(uname -srm), $(nproc) processors, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "== codec, text and lookup paths (native)"
build/native/bench/codec_bench --benchmark_repetitions="$blocks" 2>/dev/null | sed -n '/^| path/,$p'
echo "== loopback exchange (native)"
build/native/bench/linker_bench "$blocks" "$per_block"

. scripts/wine_prefix.sh
trap stop_wine EXIT
start_wine win32
echo "== loopback exchange (Win32 build under Wine)"
wine build/win32/bench/linker_bench.exe "$blocks" "$per_block" </dev/null | tr -d '\r'
echo "== creating one object (Win32 build under Wine, the DLL registered in the private prefix)"
wine regsvr32 /s "Z:$PWD/build/win32/com/Oskiva.DLL" >/dev/null 2>&1 </dev/null || echo "(regsvr32 failed)"
echo "| path | figure | floor | floor is | ratio |"
echo "|---|---|---|---|---|"
wine build/win32/bench/create_bench.exe "$blocks" </dev/null | tr -d '\r'
