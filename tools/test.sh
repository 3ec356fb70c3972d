#!/bin/sh
# Builds every flavour of pixlet and runs every test: unit tests under sanitizers, the DLLs
# under Wine and in the reference host, the BMP peers, and the fuzz corpus replay.
set -e
cd "$(dirname "$0")/.."
tools/deps.sh
build=${PIXLET_BUILD_DIR:-build}
jobs=$(nproc)
# The pe tree's Wine prefix is made while the code compiles; the first Wine test waits for it.
mkdir -p "$build"
tools/wine-prefix.sh "$build/pe/wineprefix" >"$build/wine-prefix.log" 2>&1 &
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"
