#!/usr/bin/env bash
# Start-up time and memory: the program against a bare Qt window with the same caption, on Xvfb
# (no window manager) with a private JACK server, as most users start it; and the headless
# program beside them, from its start to its first "relaying" line, between a jack_midiseq and a
# jack_midi_dump that its setup.ini names.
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

need Xvfb jackd jack_lsp jack_midiseq jack_midi_dump

new_work startup
declare -A pid=()
cleanup() {
  local status=$?
  set +e
  stop source
  stop sink
  stop jackd
  end_session $status
}
trap cleanup EXIT
trap 'exit 1' INT TERM

start_x
start_dummy_jack varnok-startup
jack_midiseq bench-source 24000 0 60 8000 >"$work/source.log" 2>&1 &
pid[source]=$!
jack_midi_dump bench-sink >"$work/sink.log" 2>&1 &
pid[sink]=$!
peers_up() { [ "$(jack_lsp | grep -cx 'bench-source:out\|bench-sink:input')" = 2 ]; }
wait_for "$start_limit" peers_up || fail "the MIDI peers did not come up: $(jack_lsp)"

# The program keeps its settings beside itself here, away from the build tree's.
cp "$program" "$work/app/varnok-midi-thru"
printf '[PORTS]\nMIDIINPORT=0\nMIDIOUTPORT=0\n' >"$work/app/setup.ini"
{
  printf '[PORTS]\nMIDIINPORT=0\nMIDIOUTPORT=1\n[FILTER]\nCHANNEL10=1\n[PORTNAMES]\n'
  printf 'MIDIINPORT=bench-source:out\nMIDIINNAME=bench-source:out\n'
  printf 'MIDIOUTPORT=bench-sink:input\nMIDIOUTNAME=bench-sink:input\n'
} >"$work/headless.ini"
export QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" \
  DBUS_SESSION_BUS_ADDRESS=disabled:
"$bench" "$work/app/varnok-midi-thru" "$baseline" "$runs" "$work/headless.ini"
