#!/usr/bin/env bash
# The long fuzz run: every fuzz target for a number of inputs (default 10 million each), spread
# over parallel jobs, starting from the seed corpus. Prints per target the executions, the time,
# the coverage its corpus reaches (edges and features, as libFuzzer counts them), and the crashes,
# sanitizer reports and invariant failures found; it exits non-zero if there was any.
#   bench/fuzz/run.sh [inputs per target] [target...]
#   VARNOK_FUZZ_JOBS=2   parallel jobs per target (the inputs are split between them)
#   VARNOK_FUZZ_NICE=10  scheduling niceness of the jobs, so that they give way to other work
# Work files (corpus grown during the run, logs, crash inputs) go to build-fuzz/fuzz-long/.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
runs=${1:-10000000}
shift || true
jobs=${VARNOK_FUZZ_JOBS:-2}
niceness=${VARNOK_FUZZ_NICE:-10}
build=$root/build-fuzz
# The input size bounds of fuzz/CMakeLists.txt.
declare -A max_len=([fuzz_midi_bytes]=1024 [fuzz_alsa_events]=1024 [fuzz_setup_ini]=1024
                    [fuzz_profile_number]=64)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_midi_bytes fuzz_alsa_events fuzz_setup_ini fuzz_profile_number)

cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVARNOK_FUZZ=ON -DVARNOK_BUILD_UI=OFF -DVARNOK_BUILD_TESTS=OFF -DVARNOK_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j2 >/dev/null

# A smaller ASan quarantine: freed memory is reused sooner, which saves page faults on every input.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=32:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
out=$build/fuzz-long
failed=0
printf '%-22s %12s %8s %8s %8s %8s %8s\n' target executions seconds edges features crashes reports
for t in "${targets[@]}"; do
  dir=$out/$t
  rm -rf "$dir"
  mkdir -p "$dir/corpus"
  cp "$root/fuzz/corpus/$t/"* "$dir/corpus/"
  args=(-max_len="${max_len[$t]}" -timeout=10 -print_final_stats=1 -artifact_prefix="$dir/")
  [ -f "$root/fuzz/$t.dict" ] && args+=(-dict="$root/fuzz/$t.dict")
  per_job=$(( (runs + jobs - 1) / jobs ))
  start=$(date +%s)
  # Each job is its own process; they share the corpus directory and pick up each other's finds.
  (cd "$dir" && nice -n "$niceness" "$build/fuzz/$t" "${args[@]}" -runs="$per_job" -jobs="$jobs" \
     -workers="$jobs" corpus >/dev/null 2>&1) || true
  seconds=$(( $(date +%s) - start ))
  execs=$(cat "$dir"/fuzz-*.log | sed -n 's/^stat::number_of_executed_units: *//p' |
          awk '{s += $1} END {print s + 0}')
  # The coverage of everything the run kept, measured once over the final corpus.
  read -r edges features < <("$build/fuzz/$t" "${args[@]}" -runs=0 "$dir/corpus" 2>&1 |
    sed -n 's/.*INITED cov: \([0-9]*\) ft: \([0-9]*\).*/\1 \2/p' | tail -1)
  crashes=$(find "$dir" -maxdepth 1 \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
            -o -name 'oom-*' \) | wc -l)
  reports=$(cat "$dir"/fuzz-*.log | grep -cE 'ERROR: (Address|Leak|Undefined)Sanitizer|runtime error:|invariant failed' || true)
  printf '%-22s %12s %8s %8s %8s %8s %8s\n' "$t" "$execs" "$seconds" "${edges:-?}" "${features:-?}" \
    "$crashes" "$reports"
  [ "$crashes" -eq 0 ] && [ "$reports" -eq 0 ] && [ "$execs" -ge "$runs" ] || failed=1
done
exit $failed
