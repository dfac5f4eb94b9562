#!/bin/sh
# Builds the libFuzzer targets (clang-14, AddressSanitizer and UBSan) and runs
# each one for SECONDS seconds (default 600), all at once, one core each.
# Each keeps its growing corpus in build/fuzz/corpus/NAME (seeded from
# fuzz/corpus/NAME) and its log in build/fuzz/logs/NAME.log; a crash input is
# written to build/fuzz/crashes/. Then the corpora are replayed through a
# coverage build and the line coverage of each source file is printed.
#   sh scripts/fuzz.sh [SECONDS] [NAME...]
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-600}
[ $# -gt 0 ] && shift
names=${*:-"host encode decode exchange framing registrar codepage fieldcodec dump trace layout"}

sh scripts/setup.sh
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DOSKIVA_FUZZ=ON >/dev/null
cmake --build build/fuzz -j "$(nproc)"
mkdir -p build/fuzz/logs build/fuzz/crashes

status=0
pids=""
for name in $names; do
    mkdir -p "build/fuzz/corpus/$name"
    build/fuzz/fuzz/${name}_fuzz -max_total_time="$seconds" -max_len=20000 -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="build/fuzz/crashes/$name-" \
        "build/fuzz/corpus/$name" "fuzz/corpus/$name" >"build/fuzz/logs/$name.log" 2>&1 &
    pids="$pids $!"
done
for pid in $pids; do wait "$pid" || status=1; done

for name in $names; do
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "build/fuzz/logs/$name.log")
    cov=$(grep -o 'cov: [0-9]*' "build/fuzz/logs/$name.log" | tail -n 1)
    files=$(find "build/fuzz/corpus/$name" -type f | wc -l)
    crashes=$(find build/fuzz/crashes -name "$name-*" | wc -l)
    echo "$name: ${runs:-?} executions, ${cov:-cov: ?} edges, corpus $files inputs, $crashes crash inputs"
done

# Line coverage of the corpora: a build with clang's source-based coverage.
if [ "${OSKIVA_FUZZ_COVERAGE:-1}" = 1 ]; then
    cmake -S . -B build/fuzz-coverage -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=OFF \
        -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DOSKIVA_FUZZ=ON \
        -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping" \
        -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" >/dev/null
    cmake --build build/fuzz-coverage -j "$(nproc)" >/dev/null
    objects=""
    first=""
    for name in $names; do
        LLVM_PROFILE_FILE="build/fuzz-coverage/$name.profraw" \
            build/fuzz-coverage/fuzz/${name}_fuzz -runs=0 "build/fuzz/corpus/$name" "fuzz/corpus/$name" >/dev/null 2>&1 || true
        if [ -z "$first" ]; then
            first=build/fuzz-coverage/fuzz/${name}_fuzz
        else
            objects="$objects -object build/fuzz-coverage/fuzz/${name}_fuzz"
        fi
    done
    llvm-profdata-14 merge -o build/fuzz-coverage/all.profdata build/fuzz-coverage/*.profraw
    # shellcheck disable=SC2086
    llvm-cov-14 report -instr-profile=build/fuzz-coverage/all.profdata "$first" $objects \
        -ignore-filename-regex='(/fuzz/|/tests/|/usr/)'
fi
exit $status
