#!/bin/sh
# The headless program on the kernel sequencer, inside the VM (busybox sh), where there is no
# display of any kind and no Qt platform plugin to load: it waits for its source by name, while
# Midi Through stands at the saved positions; relays from it to aseqdump with setup.ini's boxes;
# takes new boxes on SIGHUP; and on SIGTERM releases the notes it sounded, ends with status 0 and
# leaves setup.ini as it was. The source plays one round at each SIGUSR1 (seq_source rounds),
# ended by a Note Off on channel 16 whose key is the round's number.
#   headless_vm.sh PROGRAM SEQ_SOURCE
set -eu
program=$1
seq_source=$2
work=/tmp/headless
mkdir -p "$work/runtime" "$work/config"
chmod 700 "$work/runtime"
unset QT_QPA_PLATFORM DISPLAY WAYLAND_DISPLAY
export XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/config" HOME="$work"
export DBUS_SESSION_BUS_ADDRESS=disabled: JACK_NO_START_SERVER=1
ini=$work/setup.ini
log=$work/program.log
dump=$work/dump.log
fail() {
  echo "FAIL: $*" >&2
  echo "-- the program said:" >&2; cat "$log" >&2 2>/dev/null || true
  echo "-- aseqdump showed:" >&2; cat "$dump" >&2 2>/dev/null || true
  exit 1
}

# shellcheck source=vm_waits.sh
. "$(dirname "$0")/vm_waits.sh"
said() { grep -q "$1" "$log"; }
# phase N: what aseqdump showed of the MIDI messages after round N - 1 ended, up to the end of
# round N (or to now, when round N has not ended).
phase() {
  awk -v n="$1" '
    /Note off +15, note / { r = $0; sub(/.*note /, "", r); sub(/,.*/, "", r); r += 0
                            if (r == n) exit
                            if (r == n - 1) on = 1
                            next }
    (on || n == 1) && /Note|Control|Program/' "$dump"
}
round_ended() { grep -Eq "Note off +15, note $1," "$dump"; }
shows() { phase "$1" | grep -Eq "$2"; }
# One round, played and come through: it ended at aseqdump.
play_round() {
  kill -USR1 "$source_pid"
  wait_for $limit round_ended "$1" || fail "round $1 did not come through"
}
# setup.ini of the window's thru from Late Keyboard to aseqdump, closed stopped, with the lines
# of [FILTER] given; its positions are those of Midi Through, in both lists.
write_ini() {
  printf '[PORTS]\nMIDIINPORT=0\nMIDIOUTPORT=1\n[FILTER]\n%b[PORTNAMES]\n' "$1" >"$ini"
  printf 'MIDIINPORT=Late Keyboard:out\nMIDIINNAME=Late Keyboard:out\n' >>"$ini"
  printf 'MIDIOUTPORT=aseqdump:aseqdump\nMIDIOUTNAME=aseqdump:aseqdump\n[STATE]\nRUNNING=0\n' >>"$ini"
}

! find / -path '*/platforms/*.so' 2>/dev/null | grep -q . || fail "a Qt platform plugin is here"

aseqdump >"$dump" 2>&1 &
dump_pid=$!
wait_for $limit sh -c 'aconnect -o | grep -q aseqdump' || fail "aseqdump did not come up"
write_ini 'CHANNEL10=1\nFILTER3=1\n'

echo "== its source absent at the start: it waits for it by name"
"$program" --headless --settings "$ini" >"$log" 2>&1 &
program_pid=$!
wait_for $limit said 'waiting for MIDI In "Late Keyboard:out"' || fail "it did not wait for its source"
not_relaying || fail "it connected without its source: $(aconnect -l)"
said 'MIDI system: ALSA' || fail "it runs on another MIDI system"

echo "== the source comes: relayed with the saved boxes, channel 10 and Controller dropped"
"$seq_source" rounds &
source_pid=$!
wait_for $limit said 'relaying from "Late Keyboard:out" to "aseqdump:aseqdump", dropping channel 10 and Controller messages' ||
  fail "it did not start on its source"
play_round 1
shows 1 'Note on +0, note 60' && shows 1 'Program change +0' || fail "round 1 did not pass"
! shows 1 'Control change' || fail "a Controller passed"
! shows 1 '(Note|Control|Program)[a-z ]+9,' || fail "channel 10 passed"

echo "== SIGHUP with new boxes: only Program Change dropped"
write_ini 'FILTER4=1\n'
cp "$ini" "$work/setup.ini.given"
kill -HUP "$program_pid"
wait_for $limit said 'dropping Program Change messages' || fail "the new boxes were not taken"
play_round 2
shows 2 'Note on +0, note 60' && shows 2 'Control change +0' && shows 2 'Note on +9, note 36' ||
  fail "round 2 did not pass under the new boxes"
! shows 2 'Program change' || fail "a Program Change passed"

echo "== SIGTERM: the notes it sounded are released, then it ends with status 0"
kill -TERM "$program_pid"
status=0
wait "$program_pid" || status=$?
[ "$status" = 0 ] || fail "it ended with status $status"
released() { shows 3 'Note off +0, note 60' && shows 3 'Note off +9, note 36'; }
wait_for $limit released || fail "what it sounded was not released"
[ "$(phase 3 | wc -l)" = 2 ] || fail "more than the two Note Offs came at the end"
said 'ending (SIGTERM)' || fail "it did not say it ended"
cmp -s "$ini" "$work/setup.ini.given" || fail "setup.ini was changed: $(cat "$ini")"
kill "$source_pid" "$dump_pid"
echo "PASS"
