#!/usr/bin/env bash
# Builds the program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh run
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNOK_BUILD_UI=ON -DVARNOK_BUILD_TESTS=OFF -DVARNOK_BUILD_BENCH=OFF
cmake --build build -j"$(nproc)" --target varnok-midi-thru
exec build/app/varnok-midi-thru "$@"
