#!/bin/sh
# The one test command: installs what is missing, then builds and tests the
# native build, the native build with sanitizers, the Win32 build under
# Wine, and the x64 build under 64-bit Wine with both DLLs side by side.
# Exits non-zero when anything fails.
set -eu
cd "$(dirname "$0")/.."

sh scripts/setup.sh

jobs=$(nproc)
for preset in native sanitize; do
    echo "== $preset build"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset" -j "$jobs"
done

# ThreadSanitizer: several Linkers exchanging at once.
echo "== tsan threads"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target linker_thread_tests
build/tsan/linker/tests/linker_thread_tests

# Each fuzzer briefly over its seed corpus (scripts/fuzz.sh runs them long).
echo "== fuzzers, 5 s each"
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DOSKIVA_FUZZ=ON >/dev/null
cmake --build build/fuzz -j "$jobs"
fuzz_corpus=$(mktemp -d /tmp/oskiva-fuzz.XXXXXX)
for name in host encode decode exchange registrar codepage; do
    mkdir -p "$fuzz_corpus/$name"
    build/fuzz/fuzz/${name}_fuzz -max_total_time=5 -max_len=20000 -timeout=10 -artifact_prefix="$fuzz_corpus/" \
        "$fuzz_corpus/$name" "fuzz/corpus/$name" >"$fuzz_corpus/$name.log" 2>&1 ||
        { tail -n 40 "$fuzz_corpus/$name.log"; exit 1; }
    echo "$name: $(grep -o 'cov: [0-9]*' "$fuzz_corpus/$name.log" | tail -n 1) edges, no findings"
done
rm -rf "$fuzz_corpus"

echo "== win32 build"
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$jobs"

# A private 32-bit Wine prefix for this run.
. scripts/wine_prefix.sh
trap stop_wine EXIT
start_wine win32
ctest --preset win32 -j "$jobs"

# The native code-page converter against the system's, in the same prefix:
# random texts, then every byte, pair and unit.
echo "== code pages: native against Wine"
sh tests/codepage_differential.sh 2000 7
sh tests/codepage_differential.sh exhaustive

echo "== win64 build"
cmake --preset win64 >/dev/null
cmake --build --preset win64 -j "$jobs"

# The x64 tests, the side-by-side test and the package test share one
# private 64-bit (WoW64) prefix.
stop_wine
start_wine win64
ctest --preset win64 -j "$jobs"
echo "== x64 and x86 side by side"
sh tests/side_by_side.sh build/win64/com/Oskiva.DLL build/win32/com/Oskiva.DLL \
    build/native/tests/support/oskiva_echo_peer com/tests/scripts \
    build/win64/tools/oskiva.exe build/win32/tools/oskiva.exe

echo "== release package, registered from both command prompts"
cmake --build --preset native --target release_zip
version=$(sed -n 's/^project(Oskiva VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
sh tests/package_test.sh "build/native/package/Oskiva-$version.zip" com/tests/scripts

echo "== the demo"
stop_wine
trap - EXIT
sh scripts/demo.sh

echo "== the benchmark command, briefly (figures only)"
sh scripts/bench.sh 1 5 >/dev/null
echo "benchmark command: ran"
