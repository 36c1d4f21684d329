#!/usr/bin/env bash
# The README's picture of the window, made anew from a built program: Xvfb with IceWM and its
# tray, a private jackd with two MIDI sources and two sinks named as devices are, and a setup.ini
# that chooses a source and a sink by name, ticks a few filter boxes and has the thru resume. The
# program goes to the tray as it always does; a second start brings its window up, as a user's
# would, and the window with its frame is saved once both lights are lit by the passing stream.
#
#   scripts/screenshot.sh PROGRAM [PNG]     PNG: default docs/window.png in this tree
#
# Builds nothing: PROGRAM is a built varnok-midi-thru (build/app/varnok-midi-thru).
set -euo pipefail
[ -n "${VARNOK_OWN_SHM:-}" ] ||
  exec env VARNOK_OWN_SHM=1 "$(dirname "$0")/private-shm" bash "$0" "$@"

[ $# -ge 1 ] && [ $# -le 2 ] || { echo "usage: $0 PROGRAM [PNG]" >&2; exit 2; }
top=$(cd "$(dirname "$0")/.." && pwd)
here=$top/tests/desktop
# shellcheck source=../tests/desktop/x11-session.sh
. "$here/x11-session.sh"

[ -f "$1" ] && [ -x "$1" ] || fail "$1 is not a program"
program=$(realpath "$1")
out=$(realpath -m "${2:-$top/docs/window.png}")
need Xvfb icewm xdotool xwininfo xprop import convert jackd jack_lsp jack_midiseq jack_midi_dump \
  jack_property
mkdir -p "$(dirname "$out")"

new_work screenshot
declare -A pid=()
cleanup() {
  local status=$?
  set +e
  [ $status -eq 0 ] || { echo "--- program output"; cat "$work/program.log" 2>/dev/null; }
  stop second
  stop program
  stop keys
  stop pads
  stop synth 5 INT  # jack_midi_dump closes its client on SIGINT only
  stop recorder 5 INT
  stop jackd
  end_session $status
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# The copy in the scratch directory, which keeps its setup.ini beside itself, in an environment
# of its own: configuration and runtime directories, no session bus.
run_program() {
  exec env QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" \
    DBUS_SESSION_BUS_ADDRESS=disabled: "$work/app/varnok-midi-thru"
}

port_up() { jack_lsp | grep -qx "$1"; }
# peer NAME PORT SHOWN COMMAND...: a JACK client started in the background as pid[NAME], its
# PORT up and named SHOWN in JACK's metadata, as the lists show a device. One after the other,
# so that the lists' order is the same at every run.
peer() {
  local name=$1 port=$2 shown=$3
  shift 3
  "$@" >/dev/null 2>&1 &
  pid[$name]=$!
  wait_for "$start_limit" port_up "$port" || fail "no JACK port $port: $(jack_lsp)"
  jack_property -p -s "$port" http://jackaudio.org/metadata/pretty-name "$shown" ||
    fail "cannot name $port \"$shown\""
}

start_x
start_icewm 1
start_dummy_jack varnok-screenshot

# The keyboard plays a note on and off every 10 ms on channel 1, a stream that keeps both lights
# lit; the pads one note a second.
peer keys keys:out "USB Keyboard MIDI 1" jack_midiseq keys 960 0 60 480
peer pads pads:out "Drum Pads MIDI 1" jack_midiseq pads 48000 0 36 12000
peer synth synth:input "Soft Synth MIDI In" jack_midi_dump synth
peer recorder recorder:input "Recorder MIDI In" jack_midi_dump recorder

# Chosen by name, whatever the positions say; ticked: channels 10 and 16, Poly Pressure and
# Aftertouch (System exclusive always is); running, as a program closed while it ran.
cp "$program" "$work/app/varnok-midi-thru"
ticked() { case " $2 " in *" $1 "*) echo 1 ;; *) echo 0 ;; esac; }
{
  printf '[PORTS]\nMIDIINPORT=0\nMIDIOUTPORT=1\n[FILTER]\n'
  for n in $(seq 16); do printf 'CHANNEL%d=%d\n' "$n" "$(ticked "$n" "10 16")"; done
  for n in $(seq 8); do printf 'FILTER%d=%d\n' "$n" "$(ticked "$n" "2 5 7")"; done
  printf '[PORTNAMES]\nMIDIINPORT=keys:out\nMIDIINNAME=USB Keyboard MIDI 1\n'
  printf 'MIDIOUTPORT=synth:input\nMIDIOUTNAME=Soft Synth MIDI In\n[STATE]\nRUNNING=1\n'
} >"$work/app/setup.ini"

# Our input port among the connections listed (indented) under the keyboard's port.
relaying() {
  jack_lsp -c | awk '/^keys:out/ {f = 1; next} /^[^ \t]/ {f = 0} f && /Varnok/ {found = 1}
    END {exit !found}'
}
run_program >"$work/program.log" 2>&1 &
pid[program]=$!
wait_for "$start_limit" find_window || fail "no main window"
wait_for "$start_limit" relaying || fail "the thru did not resume: $(jack_lsp -c)"
wait_for "$start_limit" in_tray || fail "the window did not go to the tray"

# A second start of the same copy brings the window up, in front, and ends.
second_ended() { ! ours "${pid[second]}"; }
shown_in_front() {
  [ "$(map_state)" = IsViewable ] &&
    xprop -root _NET_ACTIVE_WINDOW | grep -qi "# $(printf '0x%x' "$window")\$"
}
run_program >>"$work/program.log" 2>&1 &
pid[second]=$!
wait_for "$start_limit" second_ended || fail "the second start did not end"
wait "${pid[second]}" || fail "the second start ended with status $?"
unset "pid[second]"
wait_for "$start_limit" shown_in_front || fail "the second start did not bring the window up"
xdotool mousemove 1000 700  # no hint under the pointer

# Both lights lit: their green (ui/window/ActivityLights.cpp) at both lamps, which stand some
# 30 px apart at the right of the status bar, so that the lit pixels of its corner span more
# than one lamp.
lit_both() {
  import -frame -window "$window" "$work/grab.png" 2>/dev/null || return 1
  local span
  span=$(convert "$work/grab.png" -alpha off -gravity southeast -crop 25%x30+0+0 +repage \
    -fuzz 8% -fill black +opaque '#46ee46' -trim -format '%w' info: 2>/dev/null) || return 1
  [ "$span" -gt 20 ]
}
wait_for "$start_limit" lit_both || fail "the lights are not both lit"
convert "$work/grab.png" -strip -define png:compression-level=9 "$out"
echo "$out: $(convert "$out" -format '%wx%h' info:), $(($(stat -c %s "$out") / 1024)) KiB"
