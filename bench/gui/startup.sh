#!/usr/bin/env bash
# Start-up time and memory: the program against a bare Qt window with the same caption, on Xvfb
# (no window manager) with a private JACK server, as most users start it.
#
#   startup.sh PROGRAM BASELINE BENCH [RUNS]     (scripts/bench.sh startup builds and runs it)
set -euo pipefail
[ -n "${VARNOK_OWN_SHM:-}" ] ||
  exec env VARNOK_OWN_SHM=1 "$(dirname "$0")/../../scripts/private-shm" bash "$0" "$@"

program=$(realpath "$1")
baseline=$(realpath "$2")
bench=$(realpath "$3")
runs=${4:-7}
here=$(cd "$(dirname "$0")/../../tests/desktop" && pwd)
# shellcheck source=../../tests/desktop/x11-session.sh
. "$here/x11-session.sh"

need Xvfb jackd jack_lsp

new_work startup
declare -A pid=()
cleanup() {
  local status=$?
  set +e
  stop jackd
  end_session $status
}
trap cleanup EXIT
trap 'exit 1' INT TERM

start_x
start_dummy_jack varnok-startup

# The program keeps its settings beside itself here, away from the build tree's.
cp "$program" "$work/app/varnok-midi-thru"
printf '[PORTS]\nMIDIINPORT=0\nMIDIOUTPORT=0\n' >"$work/app/setup.ini"
export QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" \
  DBUS_SESSION_BUS_ADDRESS=disabled:
"$bench" "$work/app/varnok-midi-thru" "$baseline" "$runs"
