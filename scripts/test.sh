#!/usr/bin/env bash
# Builds the program and runs every test tier. The tests start the servers they need themselves
# (a private jackd, Xvfb with a window manager and tray, the sequencer VM).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNOK_BUILD_UI=ON -DVARNOK_BUILD_TESTS=ON -DVARNOK_BUILD_BENCH=ON
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"
