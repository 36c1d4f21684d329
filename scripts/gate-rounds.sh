#!/usr/bin/env bash
# Runs the whole ctest of one build again and again, as the gate would, and counts the rounds
# that were not green. A red round is a fault to find, not to retry: its log is kept.
#
#   scripts/gate-rounds.sh [--rounds N] [--cores LIST] [--busy K] [--build DIR]
#
#   --rounds N    rounds in a row (default 10)
#   --cores LIST  run ctest and everything it starts on these CPUs only (taskset, e.g. 0,1)
#   --busy K      K busy loops beside the tests, on the same CPUs, for the whole run
#   --build DIR   the build directory (default $VARNOK_BUILD_DIR or build)
#
# The logs go to DIR/gate-rounds/; the last line printed is the count.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=10 cores= busy=0 build=${VARNOK_BUILD_DIR:-build}
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    --busy) busy=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) echo "gate-rounds: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -f "$build/CTestTestfile.cmake" ] || { echo "gate-rounds: no tests in $build (build it first)" >&2; exit 2; }

pin=()
if [ -n "$cores" ]; then
  pin=(taskset -c "$cores")
  jobs=$("${pin[@]}" nproc)
else
  jobs=$(nproc)
fi
logs=$build/gate-rounds
mkdir -p "$logs"

loops=()
stop_loops() { [ ${#loops[@]} -eq 0 ] || kill "${loops[@]}" 2>/dev/null || true; }
trap stop_loops EXIT
for _ in $(seq "$busy"); do
  "${pin[@]}" sh -c 'while :; do :; done' &
  loops+=($!)
done

red=0
for r in $(seq "$rounds"); do
  log=$logs/round-$r.log
  start=$(date +%s)
  if "${pin[@]}" ctest --test-dir "$build" -j8 --output-on-failure >"$log" 2>&1; then
    verdict=green
  else
    verdict=red
    red=$((red + 1))
  fi
  summary=$(grep -E '^[0-9]+% tests passed' "$log" || echo 'no summary')
  echo "round $r/$rounds: $verdict in $(( $(date +%s) - start )) s, $summary (cpus ${cores:-all} = $jobs, busy loops $busy, load $(cut -d' ' -f1 /proc/loadavg))"
  [ "$verdict" = green ] || grep -E '^\s+[0-9]+ - ' "$log" | sed 's/^/    /'
done
echo "gate-rounds: $((rounds - red)) of $rounds green (log: $logs)"
[ "$red" -eq 0 ]
