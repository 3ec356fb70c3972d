#!/bin/sh
# Builds every flavour of pixlet and runs every test: unit tests under sanitizers, the DLLs
# under Wine and in the reference host, the BMP peers, and the fuzz corpus replay.
set -e
cd "$(dirname "$0")/.."
tools/deps.sh
build=${PIXLET_BUILD_DIR:-build}
jobs=$(nproc)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"
