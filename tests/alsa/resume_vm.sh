#!/bin/sh
# The real program on the kernel sequencer, inside the VM (busybox sh): a thru closed running
# comes back running at the next start, at once or once its source appears; one closed stopped
# stays stopped. The window is on Qt's offscreen platform; aconnect tells whether our input is
# subscribed to the source, and the program's output reaches aseqdump.
#   resume_vm.sh PROGRAM SEQ_SOURCE
set -eu
program=$1
seq_source=$2
work=/tmp/resume
mkdir -p "$work/app" "$work/runtime"
chmod 700 "$work/runtime"
cp "$program" "$work/app/varnok-midi-thru"
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/config"
export DBUS_SESSION_BUS_ADDRESS=disabled: JACK_NO_START_SERVER=1 HOME="$work"
ini=$work/app/setup.ini
fail() { echo "FAIL: $*" >&2; cat "$work/program.log" >&2 2>/dev/null || true; exit 1; }

# shellcheck source=vm_waits.sh
. "$(dirname "$0")/vm_waits.sh"

start() {
  "$work/app/varnok-midi-thru" >>"$work/program.log" 2>&1 &
  program_pid=$!
  wait_for $limit sh -c 'aconnect -o | grep -q "Varnok MIDI Thru"' || fail "the program did not come up"
}
# SIGTERM, as the session's end: the program saves and ends with status 0.
end() {
  kill -TERM "$program_pid"
  status=0
  wait "$program_pid" || status=$?
  [ "$status" = 0 ] || fail "the program ended with status $status"
}
# Our input is subscribed to the client named $1.
relaying_from() {
  aconnect -l | awk -v from="$1" '
    /^client [0-9]+:/ { name = $0; sub(/^client [0-9]+: \x27/, "", name); sub(/\x27.*/, "", name);
                        client = $2; sub(/:$/, "", client); ids[client] = name; ours = (name == "Varnok MIDI Thru") }
    ours && /Connected From:/ { line = $0 }
    END { n = split(line, parts, /[ ,]+/); for (i = 1; i <= n; i++) { split(parts[i], p, ":");
          if (p[1] in ids && ids[p[1]] == from) found = 1 } exit !found }'
}
# The sources the program lists: every readable, subscribable port but the system's and ours.
source_count() {
  aconnect -i | awk '/^client/ {c = $0} /^    [0-9]/ && c !~ /^client 0:|Varnok MIDI Thru/ {n++}
    END {print n + 0}'
}

echo "== closed running: the next start relays with no key pressed"
printf '[PORTS]\nMIDIINPORT=0\nMIDIOUTPORT=0\n[STATE]\nRUNNING=1\n' >"$ini"
start
wait_for $limit relaying_from "Midi Through" || fail "the thru did not resume: $(aconnect -l)"
end
grep -qx 'RUNNING=1' "$ini" || fail "setup.ini: $(cat "$ini")"

echo "== closed running, its source absent at the start: it waits, then relays when it comes"
last=$(source_count)
printf '[PORTS]\nMIDIINPORT=%s\nMIDIOUTPORT=0\n[STATE]\nRUNNING=1\n' "$last" >"$ini"
start
sleep 2
not_relaying || fail "relaying without its source: $(aconnect -l)"
kill -0 "$program_pid" || fail "the program ended"
"$seq_source" &
source_pid=$!
wait_for $limit relaying_from "Late Keyboard" || fail "the thru did not start for its source: $(aconnect -l)"
# What it relays arrives at the program's own output.
aseqdump -p "Varnok MIDI Thru:1" >"$work/dump.log" 2>&1 &
dump_pid=$!
wait_for $limit grep -q 'Note on' "$work/dump.log" || fail "nothing relayed: $(cat "$work/dump.log")"
kill "$dump_pid"
kill "$source_pid"
wait "$source_pid" || true
end
grep -qx 'RUNNING=1' "$ini" || fail "setup.ini: $(cat "$ini")"

echo "== closed stopped: the next start stays stopped"
printf '[PORTS]\nMIDIINPORT=0\nMIDIOUTPORT=0\n[STATE]\nRUNNING=0\n' >"$ini"
start
sleep 2
not_relaying || fail "a thru closed stopped started: $(aconnect -l)"
end
grep -qx 'RUNNING=0' "$ini" || fail "setup.ini: $(cat "$ini")"
echo "PASS"
