#!/usr/bin/env bash
# Builds the program and runs every test tier. The tests start the servers they need themselves
# (a private jackd and PipeWire, Xvfb with a window manager and tray, weston, the sequencer VM).
# Works on Debian 12 and Debian 13.
#   VARNOK_BUILD_DIR   the build directory (default build)
#   VARNOK_SANITIZERS  0 skips the sanitizer and fuzz builds (scripts/test-sanitizers.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
jobs=$(nproc)
build=${VARNOK_BUILD_DIR:-build}

. /etc/os-release
echo "== ${PRETTY_NAME:-this system}: build and test in $build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNOK_BUILD_UI=ON -DVARNOK_BUILD_TESTS=ON -DVARNOK_BUILD_BENCH=ON
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" --output-on-failure -j"$jobs"
[ "${VARNOK_SANITIZERS:-1}" = 0 ] || scripts/test-sanitizers.sh
