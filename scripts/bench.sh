#!/usr/bin/env bash
# Builds and runs the benchmarks; each prints its figures. Not part of the test run.
#   scripts/bench.sh            all of them
#   scripts/bench.sh cost       one: latency | burst | rounds | cost | micro | alsa | wakeups |
#                               startup
#   VARNOK_BUILD_DIR=DIR        builds in DIR (default build), as scripts/test.sh does; so in the
#                               Debian 13 root: VARNOK_BUILD_DIR=build-debian13 scripts/debian13 run scripts/bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
build=${VARNOK_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNOK_BUILD_UI=ON -DVARNOK_BUILD_TESTS=ON -DVARNOK_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target jack_latency_bench jack_burst_bench jack_rounds_bench relay_cost_bench relay_micro_bench
what=${1:-all}
pw_jack=$(ls -d /usr/lib/*/pipewire-0.3/jack 2>/dev/null | head -n 1 || true)

# Runs a benchmark on jackd, then on PipeWire's libjack (as pw-jack does; its fixture starts a
# private PipeWire daemon), and prints the two reports side by side.
on_jackd_and_pipewire() {
  local jackd_out pw_out
  jackd_out=$(mktemp); pw_out=$(mktemp)
  "$@" >"$jackd_out" 2>&1 || echo "(failed)" >>"$jackd_out"
  if [[ -n $pw_jack ]]; then
    LD_LIBRARY_PATH=$pw_jack "$@" >"$pw_out" 2>&1 || echo "(failed)" >>"$pw_out"
  else
    echo "no PipeWire run: PipeWire's libjack is missing (pipewire-jack)" >"$pw_out"
  fi
  pr -m -t -w 212 "$jackd_out" "$pw_out" | expand
  rm -f "$jackd_out" "$pw_out"
}

instructions() {  # total instructions of BENCH for N messages [empty], under callgrind
  local bench=$1 out; shift; out=$(mktemp)
  valgrind --tool=callgrind --callgrind-out-file="$out" "$bench" "$@" >/dev/null 2>&1
  callgrind_annotate "$out" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}'
  rm -f "$out"
}

# Cost per message of one build of relay_cost_bench: the benchmark's own loop, run with an empty
# relay, is taken off the relay's figure.
cost_of() {  # LABEL BENCH
  local base many empty_base empty_many
  base=$(instructions "$2" 0); many=$(instructions "$2" 1000000)
  empty_base=$(instructions "$2" 0 empty); empty_many=$(instructions "$2" 1000000 empty)
  awk -v label="$1" -v a="$base" -v b="$many" -v c="$empty_base" -v d="$empty_many" 'BEGIN {
    all = (b - a) / 1e6; loop = (d - c) / 1e6
    printf "  %s\n", label
    printf "    %-34s %7.1f instructions per message\n", "relay and the benchmark loop", all
    printf "    %-34s %7.1f\n", "the loop alone (an empty relay)", loop
    printf "    %-34s %7.1f\n", "the relay, net of the loop", all - loop }'
}

if [[ $what == all || $what == latency ]]; then
  echo "== latency and jitter (jack_midi_latency_test): jackd | PipeWire"
  on_jackd_and_pipewire "$build"/bench/jack_latency_bench 2000
fi
if [[ $what == all || $what == burst ]]; then
  echo "== bursts in one period: jackd | PipeWire"
  on_jackd_and_pipewire "$build"/bench/jack_burst_bench
fi
if [[ $what == all || $what == rounds ]]; then
  echo "== lost and repeated messages, the relay beside the reference thru: jackd -S, then jackd"
  echo "   (most telling on a loaded machine: taskset -c 0,1 and two busy loops beside it)"
  scripts/private-shm "$build"/bench/jack_rounds_bench 30
fi
if [[ $what == all || $what == cost ]]; then
  echo "== cost per message (callgrind instructions over 1e6 messages, relay path only)"
  # Also as the Release build compiles it (-O3), which is what the package and an install run.
  cmake -S . -B "$build"-bench-release -DCMAKE_BUILD_TYPE=Release -DVARNOK_BUILD_UI=OFF \
    -DVARNOK_BUILD_TESTS=OFF -DVARNOK_BUILD_BENCH=ON >/dev/null
  cmake --build "$build"-bench-release --target relay_cost_bench >/dev/null
  cost_of "RelWithDebInfo build (-O2)" "$build"/bench/relay_cost_bench
  cost_of "Release build (-O3), as installed" "$build"-bench-release/bench/relay_cost_bench
fi
if [[ $what == all || $what == alsa ]]; then
  echo "== thru processes on the ALSA sequencer in the VM: our relay, the floor thru, RtMidi, midish"
  cmake --build "$build" -j"$(nproc)" --target bench_alsa_vm
fi
if [[ $what == all || $what == wakeups ]]; then
  echo "== wake-ups per second of each thread, against a bare Qt event loop"
  cmake --build "$build" -j"$(nproc)" --target varnok-midi-thru qt_idle_loop
  bench/gui/gui_wakeups.sh "$build"/app/varnok-midi-thru "$build"/bench/gui/qt_idle_loop
fi
if [[ $what == all || $what == startup ]]; then
  echo "== from launch to the window on screen (the headless program: to its first relaying line),"
  echo "   and private memory, against a bare Qt window"
  cmake --build "$build" -j"$(nproc)" --target varnok-midi-thru qt_idle_loop startup_bench
  bench/gui/startup.sh "$build"/app/varnok-midi-thru "$build"/bench/gui/qt_idle_loop "$build"/bench/gui/startup_bench
fi
if [[ $what == all || $what == micro ]]; then
  echo "== cost per message (Google Benchmark)"
  "$build"/bench/relay_micro_bench --benchmark_min_time=0.5
fi
