#!/bin/sh
# The fault soak at full counts (10,000 of each cheap fault, 1,000 of the
# costly ones; under Wine 100 refused connections through the DLL, 2 s each):
# natively, then the core and Oskiva.DLL under Wine. Each run prints one line
# per fault with its code, and the handles and memory before and after.
# About 15 minutes; the test command runs the same programs with short counts.
set -eu
cd "$(dirname "$0")/.."

sh scripts/setup.sh
cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc)" --target core_fault_soak
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$(nproc)" --target core_fault_soak com_fault_soak

echo "== native"
sh tests/isolated.sh build/native/tests/soak/core_fault_soak --full

. scripts/wine_prefix.sh
trap stop_wine EXIT
start_wine win32
echo "== Wine, core"
sh tests/isolated.sh wine build/win32/tests/soak/core_fault_soak.exe --full
echo "== Wine, Oskiva.DLL"
sh tests/isolated.sh wine build/win32/com/tests/com_fault_soak.exe --full
