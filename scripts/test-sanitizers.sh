#!/usr/bin/env bash
# The sanitizer tier, each part in its own build directory:
#   build-asan  the unit, JACK and UI tests under AddressSanitizer and UndefinedBehaviorSanitizer
#   build-tsan  the JACK tests, which cross the GUI and relay threads, under ThreadSanitizer
#   build-fuzz  every fuzz target for a fixed number of inputs (clang, libFuzzer, ASan, UBSan)
# Any sanitizer report ends its test with an error, so it fails the run. The two test builds are
# unoptimised (Debug): they compile in half the time, and the tests are short either way.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# The test programs of a build directory, as its build system lists them.
test_targets() {
  cmake --build "$1" --target help | sed -n 's/^\.\.\. \([A-Za-z0-9_]*_tests\)\( .*\)\{0,1\}$/\1/p' |
    grep -vE '^(alsa|desktop)' || true
}

export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

echo "== AddressSanitizer + UndefinedBehaviorSanitizer: unit, jack and ui tiers"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVARNOK_SANITIZE=ON -DVARNOK_BUILD_BENCH=OFF
mapfile -t targets < <(test_targets build-asan)
cmake --build build-asan -j"$jobs" --target "${targets[@]}"
ctest --test-dir build-asan --output-on-failure -j"$jobs" -L 'unit|jack|ui'

echo "== ThreadSanitizer: jack tier"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DVARNOK_TSAN=ON -DVARNOK_BUILD_UI=OFF \
  -DVARNOK_BUILD_BENCH=OFF
cmake --build build-tsan -j"$jobs" --target jack_tests jack_loss_tests
ctest --test-dir build-tsan --output-on-failure -L jack

echo "== libFuzzer: a short run of every fuzz target"
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVARNOK_FUZZ=ON -DVARNOK_BUILD_UI=OFF -DVARNOK_BUILD_TESTS=OFF -DVARNOK_BUILD_BENCH=OFF
cmake --build build-fuzz -j"$jobs"
ctest --test-dir build-fuzz --output-on-failure -j"$jobs" -L fuzz
