#!/usr/bin/env bash
# How often the program's threads wake up: their context switches (voluntary and not, from
# /proc/PID/task/TID/status) per second, over a fixed time in each state, on Xvfb with IceWM's
# taskbar and tray and a private JACK server. The baseline is a bare Qt event loop with one
# window, measured the same way in the same run.
#
#   gui_wakeups.sh PROGRAM BASELINE [SECONDS]     (scripts/bench.sh wakeups builds and runs it)
#
# The thru relays from a silent sequencer; "with traffic" adds a second one on the program's
# input port that plays 100 messages a second.
set -euo pipefail
[ -n "${VARNOK_OWN_SHM:-}" ] ||
  exec env VARNOK_OWN_SHM=1 "$(dirname "$0")/../../scripts/private-shm" bash "$0" "$@"

program=$(realpath "$1")
baseline=$(realpath "$2")
seconds=${3:-5}
here=$(cd "$(dirname "$0")/../../tests/desktop" && pwd)
# shellcheck source=../../tests/desktop/x11-session.sh
. "$here/x11-session.sh"

need Xvfb icewm xdotool xwininfo xprop jackd jack_lsp jack_midiseq jack_connect

new_work wakeups
declare -A pid=()
cleanup() {
  local status=$?
  set +e
  [ $status -ne 0 ] && { echo "--- program output"; cat "$work/program.log" 2>/dev/null; }
  stop program
  stop baseline
  stop busy
  stop quiet
  stop jackd
  end_session $status
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# Context switches (voluntary and not) of every thread of a process: "TID NAME COUNT" lines.
# The main thread (TID = PID) is the GUI thread.
switches() {
  local task
  for task in /proc/"$1"/task/*; do
    printf '%s %s %s\n' "${task##*/}" "$(tr ' ' _ <"$task/comm" 2>/dev/null)" \
      "$(awk '/^(non)?voluntary_ctxt_switches/ {n += $2} END {print n + 0}' "$task/status" 2>/dev/null)"
  done
}
# measure WHAT PID: the GUI thread's wake-ups per second in the table; with `all_threads`
# set, each other thread's below it, named, as "tid name": JACK's process thread is expected to
# run every period while the client is active.
measure() {
  sleep 1  # what the change itself set off is over
  switches "$2" >"$work/before"
  sleep "$seconds"
  switches "$2" >"$work/after"
  awk -v what="$1" -v s="$seconds" -v pid="$2" -v all="${all_threads:-}" '
    NR == FNR {before[$1] = $3; next}
    {
      rate = ($3 - ($1 in before ? before[$1] : 0)) / s
      if ($1 == pid) gui = rate
      else others[++n] = sprintf("    %-44s %8.1f", $1 " " $2, rate)
    }
    END {
      printf "%-48s %8.1f\n", what, gui
      if (all) for (i = 1; i <= n; i++) print others[i]
    }' "$work/before" "$work/after"
}
start_x
start_icewm 1
start_dummy_jack varnok-wakeups
# One note in 1000 s, at the start, before the program listens: a silent source.
jack_midiseq quiet 48000000 0 60 1 >/dev/null 2>&1 &
pid[quiet]=$!
wait_for 10 sh -c 'jack_lsp | grep -q "^quiet:out"' || fail "the quiet sequencer did not come up"

printf '%-48s %8s\n' "GUI thread, $seconds s each" "wakes/s"
"$baseline" -platform xcb >/dev/null 2>&1 &
pid[baseline]=$!
measure "bare Qt event loop, one window shown" "${pid[baseline]}"
stop baseline

cp "$program" "$work/app/varnok-midi-thru"
printf '[PORTS]\nMIDIINPORT=0\nMIDIOUTPORT=0\n' >"$work/app/setup.ini"
env QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" \
  DBUS_SESSION_BUS_ADDRESS=disabled: "$work/app/varnok-midi-thru" >"$work/program.log" 2>&1 &
pid[program]=$!
p=${pid[program]}
wait_for 10 find_window || fail "no main window"
wait_for 10 in_tray || fail "the program did not go to the tray"
xdotool mousemove 1000 10
all_threads=1 measure "stopped, in the tray" "$p"

click_icon 1 2
window_up() { [ "$(map_state)" = IsViewable ]; }
wait_for 10 window_up || fail "the window did not come back"
xdotool mousemove 1000 10
all_threads=1 measure "stopped, window shown" "$p"
centre_of "$window"
xdotool mousemove "$x" "$y"
measure "stopped, window shown, pointer on it" "$p"
xdotool mousemove 1000 10

xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
xdotool key Return
wait_for 10 sh -c 'jack_lsp -c quiet:out | grep -q Varnok' || fail "Start did not connect"
all_threads=1 measure "running idle, window shown" "$p"

# A controller sweep: 100 messages a second.
jack_midiseq busy 960 0 62 480 >/dev/null 2>&1 &
pid[busy]=$!
wait_for 10 sh -c 'jack_lsp | grep -q "^busy:out"' || fail "the busy sequencer did not come up"
jack_connect busy:out "Varnok MIDI Thru:in"
measure "running, 100 messages/s, window shown" "$p"

xdotool windowminimize "$window"
wait_for 10 in_tray || fail "the minimise did not go to the tray"
xdotool mousemove 1000 10
measure "running, 100 messages/s, in the tray (flashing)" "$p"

jack_disconnect busy:out "Varnok MIDI Thru:in"
all_threads=1 measure "running idle, in the tray" "$p"
