#!/bin/sh
# The one test command: installs what is missing, then builds and tests the
# native build, the native build with sanitizers, the Win32 build under
# Wine, and the x64 build under 64-bit Wine with both DLLs side by side.
# Each tree is built once, setup runs once, and the Windows stages share one
# Wine prefix per bitness. A build's output is shown only when it fails; a
# stage's output only when something in it failed. Each stage ends with a
# line "STAGE: N passed, N failed", and the whole run with
# "total: N passed, N failed". Exits non-zero when anything fails.
#   OSKIVA_JOBS=N sh scripts/test.sh   # parallel jobs (default: the processors)
set -u
cd "$(dirname "$0")/.."
top=$(pwd)
jobs=${OSKIVA_JOBS:-$(nproc)}
logs=$(mktemp -d /tmp/oskiva-test.XXXXXX)
passed=0
failed=0

sh scripts/setup.sh || { echo "setup failed"; echo "total: 0 passed, 1 failed"; exit 1; }
# The demo and the benchmark run setup themselves: once is enough here.
export OSKIVA_SETUP_DONE=1

# verdict STAGE PASSED FAILED
verdict() {
    echo "$1: $2 passed, $3 failed"
    passed=$((passed + $2))
    failed=$((failed + $3))
}

# show LOG: a failed step's output, the end of it when it is long.
show() {
    if [ "$(wc -l <"$1")" -gt 200 ]; then
        echo "(last 200 lines of $1)"
        tail -n 200 "$1"
    else
        cat "$1"
    fi
}

# build PRESET [TARGET...]: configures and builds; the output only on failure.
build() {
    preset=$1
    shift
    log=$logs/build-$preset.log
    echo "== $preset build"
    if [ $# -gt 0 ]; then set -- --target "$@"; fi
    if cmake --preset "$preset" >"$log" 2>&1 && cmake --build --preset "$preset" -j "$jobs" "$@" >>"$log" 2>&1; then
        return 0
    fi
    show "$log"
    verdict "$preset-build" 0 1
    return 1
}

# tests STAGE PRESET: the preset's CTest run, its output only on failure.
tests() {
    log=$logs/ctest-$1.log
    ctest --preset "$2" -j "$jobs" >"$log" 2>&1
    status=$?
    summary=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\1 \2/p' "$log" | tail -n 1)
    if [ -z "$summary" ]; then
        show "$log"
        verdict "$1" 0 1
        return
    fi
    set -- "$1" $summary
    [ "$status" -eq 0 ] && [ "$2" -eq 0 ] || show "$log"
    verdict "$1" $(($3 - $2)) "$2"
}

# checks STAGE LOG STATUS: a script of "ok"/"FAIL" lines (tests/expect.sh).
checks() {
    ok=$(grep -c '^ok ' "$2")
    bad=$(grep -c '^FAIL' "$2")
    if [ "$3" -ne 0 ] && [ "$bad" -eq 0 ]; then bad=1; fi
    [ "$bad" -eq 0 ] || show "$2"
    verdict "$1" "$ok" "$bad"
}

# single STAGE LOG COMMAND...: one check that passes when the command does.
single() {
    stage=$1
    log=$2
    shift 2
    if "$@" >"$log" 2>&1; then
        verdict "$stage" 1 0
    else
        show "$log"
        verdict "$stage" 0 1
    fi
}

# The native tree, then the same suite with AddressSanitizer and UBSan.
build native && tests native native
build sanitize && tests sanitize sanitize

# ThreadSanitizer: several Linkers exchanging at once.
if build tsan linker_thread_tests; then
    log=$logs/tsan.log
    build/tsan/linker/tests/linker_thread_tests >"$log" 2>&1
    status=$?
    ran=$(sed -n 's/^\[==========\] \([0-9]*\) tests* from .* ran\..*/\1/p' "$log")
    ok=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests*\..*/\1/p' "$log")
    ran=${ran:-1}
    ok=${ok:-0}
    [ "$status" -eq 0 ] || [ "$ok" -lt "$ran" ] || ok=$((ran - 1))
    [ "$ok" -eq "$ran" ] || show "$log"
    verdict tsan "$ok" $((ran - ok))
fi

# Each fuzzer briefly over its seed corpus (scripts/fuzz.sh runs them long).
echo "== fuzzers, 5 s each"
log=$logs/build-fuzz.log
if cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DOSKIVA_FUZZ=ON >"$log" 2>&1 &&
    cmake --build build/fuzz -j "$jobs" >>"$log" 2>&1; then
    fuzz_corpus=$(mktemp -d /tmp/oskiva-fuzz.XXXXXX)
    ok=0
    bad=0
    for name in host encode decode exchange framing registrar codepage fieldcodec dump trace layout; do
        mkdir -p "$fuzz_corpus/$name"
        if build/fuzz/fuzz/${name}_fuzz -max_total_time=5 -max_len=20000 -timeout=10 \
            -artifact_prefix="$fuzz_corpus/" "$fuzz_corpus/$name" "fuzz/corpus/$name" >"$fuzz_corpus/$name.log" 2>&1; then
            ok=$((ok + 1))
        else
            tail -n 40 "$fuzz_corpus/$name.log"
            bad=$((bad + 1))
        fi
    done
    rm -rf "$fuzz_corpus"
    verdict fuzz "$ok" "$bad"
else
    show "$log"
    verdict fuzz-build 0 1
fi

# The Win32 tree in one private 32-bit prefix: its tests, the code pages
# against Wine's, the demo and the benchmark command.
. scripts/wine_prefix.sh
trap 'stop_wine; rm -rf "$logs"' EXIT
if build win32; then
    start_wine win32
    # Scripts that make a prefix of their own use this one instead.
    export OSKIVA_SHARED_PREFIX=win32
    tests win32 win32
    # The native code-page converter against Wine's: random texts, then
    # every byte, pair and unit.
    echo "== code pages: native against Wine"
    single codepages "$logs/codepages.log" sh tests/codepage_differential.sh 2000 7
    single codepages-exhaustive "$logs/codepages-exhaustive.log" sh tests/codepage_differential.sh exhaustive
    echo "== the demo"
    single demo "$logs/demo.log" sh scripts/demo.sh
    echo "== the benchmark command, briefly (figures only)"
    single bench "$logs/bench.log" sh scripts/bench.sh 1 5
    stop_wine
    unset OSKIVA_SHARED_PREFIX
fi

# The x64 tests, the side-by-side test, the package test, the installers'
# tests and the docs' scripts share one private 64-bit (WoW64) prefix.
if build win64; then
    start_wine win64
    tests win64 win64
    echo "== x64 and x86 side by side"
    log=$logs/side-by-side.log
    sh tests/side_by_side.sh build/win64/com/Oskiva.DLL build/win32/com/Oskiva.DLL \
        build/native/tests/support/oskiva_echo_peer com/tests/scripts \
        build/win64/tools/oskiva.exe build/win32/tools/oskiva.exe >"$log" 2>&1
    checks side-by-side "$log" $?

    echo "== release package, registered from both command prompts"
    log=$logs/package.log
    version=$(sed -n 's/^project(Oskiva VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
    if cmake --build --preset native --target release_zip >"$log" 2>&1; then
        sh tests/package_test.sh "build/native/package/Oskiva-$version.zip" com/tests/scripts >"$log" 2>&1
        checks package "$log" $?
    else
        show "$log"
        verdict package 0 1
    fi

    echo "== the installers: install, upgrade and remove"
    log=$logs/msi.log
    # The next version: the same files under a higher third number.
    next=$(echo "$version" | awk -F. '{ printf "%d.%d.%d.%d", $1, $2, $3 + 1, $4 }')
    if cmake --build --preset native --target release_msi >"$log" 2>&1 &&
        sh scripts/msi.sh build/native/package-next "$next" >>"$log" 2>&1; then
        sh tests/msi_test.sh "build/native/package/Oskiva-$version-x64.msi" \
            "build/native/package-next/Oskiva-$next-x64.msi" "build/native/package/Oskiva-$version-x86.msi" \
            com/tests/scripts >"$log" 2>&1
        checks msi "$log" $?
        echo "== the scripts of the README and the docs, installed, against the sample host"
        log=$logs/snippets.log
        python3 tests/doc_snippets.py "build/native/package/Oskiva-$version-x64.msi" build/native/tools/oskiva . \
            >"$log" 2>&1
        checks snippets "$log" $?
    else
        show "$log"
        verdict msi 0 1
    fi
    stop_wine

    # The x86 installer on 32-bit Windows, in a 32-bit prefix of its own.
    if [ -f "build/native/package/Oskiva-$version-x86.msi" ]; then
        echo "== the x86 installer on 32-bit Windows"
        start_wine win32
        log=$logs/msi-x86.log
        sh tests/msi_test.sh --x86 "build/native/package/Oskiva-$version-x86.msi" com/tests/scripts >"$log" 2>&1
        checks msi-x86 "$log" $?
        stop_wine
    fi
fi

echo "total: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
