#!/usr/bin/env bash
# Compiles every target with the release's clang, as a check that the code builds with GCC and
# clang alike (the tests run on the GCC build). Warnings are errors here.
#   scripts/build-clang.sh [BUILD_DIR]    default build-clang
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-clang}
command -v clang++ >/dev/null || { echo "no clang++ (scripts/deps.sh test installs it)" >&2; exit 1; }
echo "== $(clang++ --version | head -n 1): every target in $build"
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-Werror \
  -DVARNOK_BUILD_UI=ON -DVARNOK_BUILD_TESTS=ON -DVARNOK_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" >"$build/build.log" 2>&1 ||
  { grep -E -m 20 'error|warning' "$build/build.log" >&2; echo "clang build failed: $build/build.log" >&2; exit 1; }
echo "built"
