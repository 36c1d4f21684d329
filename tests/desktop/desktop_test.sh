#!/usr/bin/env bash
# The real program on a real X server: Xvfb, IceWM with its taskbar and system tray (the
# XEmbed tray host), and a private JACK server with a MIDI source and a MIDI sink. The program
# runs from a fresh directory of its own, so setup.ini is written beside it. xdotool drives it,
# xwininfo and xprop check it, and each step leaves a screenshot in the artifact directory.
#
#   desktop_test.sh PROGRAM ARTIFACT_DIR tray      tray residence, menu, tray host restart
#   desktop_test.sh PROGRAM ARTIFACT_DIR no-tray   a desktop without a tray
#
# X11 gives no way to read a tray icon's tooltip from outside, so the program writes its
# tooltip and whether its icon is up to VARNOK_TEST_STATE_FILE (see ui/TrayResidence.h).
set -euo pipefail

program=$1
shots=$2/$3
scenario=$3
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=x11-session.sh
. "$here/x11-session.sh"

for tool in Xvfb icewm xdotool xwininfo xprop import jackd jack_lsp jack_midiseq jack_midi_dump; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/deps.sh test installs it)"; exit 1; }
done

work=$(mktemp -d /tmp/varnok-desktop-XXXXXX)
rm -rf "$shots"
mkdir -p "$shots" "$work/app" "$work/config" "$work/runtime" "$work/icewm"
chmod 700 "$work/runtime"
declare -A pid=()
shot_count=0
start_ns=$(date +%s%N)

# JACK keeps a machine-wide table of at most 8 servers. A server that is killed keeps its entry
# until a server of the same name starts again, so a killed server is started once more under
# its name and stopped cleanly. A server waits 20 s for a client that died without closing (the
# program, when a test fails), which is not worth waiting for.
stop_jack() {
  stop dump 5 INT || true  # jack_midi_dump closes its client on SIGINT only
  stop seq || true
  stop jackd 3 && return 0
  jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy >/dev/null 2>&1 &
  pid[jackd]=$!
  wait_for 10 jack_lsp >/dev/null 2>&1 || true
  stop jackd 5 || echo "warning: JACK server $JACK_DEFAULT_SERVER left registered"
}

cleanup() {
  local status=$?
  set +e
  if [ $status -ne 0 ]; then
    [ -n "${DISPLAY:-}" ] && shot failure || true
    echo "--- program output"; cat "$work/program.log" 2>/dev/null || true
    echo "--- state file"; cat "$work/state" 2>/dev/null || true
  fi
  stop program
  stop spy
  stop busy
  [ -n "${pid[jackd]:-}" ] && stop_jack
  end_session $status
}
trap cleanup EXIT
trap 'exit 1' INT TERM

step() { printf '== %5.1f s  %s\n' "$(($(date +%s%N) - start_ns))e-9" "$*"; }
shot() {
  shot_count=$((shot_count + 1))
  import -window root "$shots/$(printf %02d "$shot_count")-$1.png"
}

# ---- the desktop ----

start_jack() {
  # One name per build tree and scenario (see stop_jack). No client of this script may start a
  # server of its own under that name.
  JACK_DEFAULT_SERVER=varnok-desktop-$scenario-$(printf '%s' "$shots" | cksum | cut -d' ' -f1)
  export JACK_DEFAULT_SERVER JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1
  jackd --no-realtime --sync -t 10000 -n "$JACK_DEFAULT_SERVER" -d dummy >"$work/jackd.log" 2>&1 &
  pid[jackd]=$!
  wait_for 10 jack_lsp >/dev/null 2>&1 || fail "jackd did not start: $(cat "$work/jackd.log")"
  jack_midiseq seq 48000 0 60 12000 >/dev/null 2>&1 &
  pid[seq]=$!
  jack_midi_dump sink >/dev/null 2>&1 &
  pid[dump]=$!
  wait_for 10 sh -c 'jack_lsp | grep -q "^seq:out" && jack_lsp | grep -q "^sink:"' ||
    fail "JACK peers did not come up"
}

start_program() {
  # Every change of the window manager's client list (the windows on the taskbar), as it
  # happens: a loaded machine may take longer to look than the window stays up.
  xprop -spy -root _NET_CLIENT_LIST >"$work/clients.log" 2>/dev/null &
  pid[spy]=$!
  cp "$program" "$work/app/varnok-midi-thru"
  # First source, first sink (position 0 of the output list is the program's own port).
  printf '[PORTS]\nMIDIINPORT=0\nMIDIOUTPORT=1\n' >"$work/app/setup.ini"
  env QT_QPA_PLATFORM=xcb VARNOK_TEST_STATE_FILE="$work/state" XDG_CONFIG_HOME="$work/config" \
    XDG_RUNTIME_DIR="$work/runtime" DBUS_SESSION_BUS_ADDRESS=disabled: \
    "$work/app/varnok-midi-thru" >"$work/program.log" 2>&1 &
  pid[program]=$!
  wait_for 10 find_window || fail "no main window"
}

# ---- what the tests look at ----

wm_state() { xprop -id "$window" WM_STATE 2>/dev/null | awk '/window state/ {print $3}'; }
shown() { [ "$(map_state)" = IsViewable ] && managed; }
was_managed() { grep -qi "$(printf '0x%x' "$window")" "$work/clients.log"; }
not_docked() { ! docked; }
state_is() { grep -qx "tooltip=Varnok MIDI Thru ($1)" "$work/state" && grep -qx "tray=$2" "$work/state"; }
# Qt's menu is a top-level window of the program's own, four items high.
menu_open() {
  local w
  for w in $(xwininfo -root -children | awk '/\("varnok-midi-thru"/ {print $1}'); do
    [ "$((w))" = "$window" ] && continue
    xwininfo -id "$w" | awk '/Map State/ {m = $3} /Height/ {h = $2}
      END {exit !(m == "IsViewable" && h > 60)}' && return 0
  done
  return 1
}
iconic() { [ "$(wm_state)" = Iconic ]; }
# The program has ended (a zombie until the script reaps it).
ended() { [ ! -e "/proc/${pid[program]}" ] || grep -q '^[0-9]* (.*) Z' "/proc/${pid[program]}/stat"; }
not_relaying() { ! relaying; }
# Our input port among the connections listed (indented) under the source's port.
relaying() {
  jack_lsp -c | awk '/^seq:out/ {f = 1; next} /^[^ \t]/ {f = 0} f && /Varnok/ {found = 1}
    END {exit !found}'
}

# A button of IceWM's frame around the main window: Minimize, Close, ...
click_frame_button() {
  local button
  button=$(xwininfo -root -tree | awk -v name="\"$1\":" '$2 == name {print $1; exit}')
  [ -n "$button" ] || fail "no $1 button on the frame"
  centre_of "$button"
  xdotool mousemove "$x" "$y" click 1
}
click_task_button() {
  local button
  button=$(xwininfo -root -tree | awk '/"TaskPane"/ {getline; getline; print $1; exit}')
  [ -n "$button" ] || fail "no taskbar entry"
  centre_of "$button"
  xdotool mousemove "$x" "$y" click 1
}
# From elsewhere, and moving on the icon: after a tooltip has been shown once, Qt shows the next
# one only for a pointer that moves over the icon.
hover_icon() {
  docked || fail "no icon"
  centre_of "$icon"
  xdotool mousemove 500 300 sleep 0.2 mousemove $((x - 3)) "$y" sleep 0.1 mousemove "$x" "$y"
}
open_menu() {
  click_icon 3
  wait_for 10 menu_open || fail "the menu did not open"
}
move_pointer_away() { xdotool mousemove 500 300; }
# Enter on the focused window is Start or Stop. Focus first, then a plain key: a key sent to a
# window can stay held after it, and autorepeat would press Start again.
press_start() {
  xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
  xdotool key Return
}
# The tray icon's looks, by the colour of its signal (ui/IconLooks.h): orange while running,
# green in a flash of activity, neither while stopped (greyed). And a lit lamp of the window.
orange='#ffb020' green='#5cd65c' lamp_lit='#46ee46'
icon_looks() {  # icon_looks running|stopped|activity
  docked && import -window "$icon" "$work/icon.png" 2>/dev/null || return 1
  local o g
  o=$(colour_count "$work/icon.png" "$orange")
  g=$(colour_count "$work/icon.png" "$green")
  case $1 in
    running) [ "$o" -gt 0 ] && [ "$g" -eq 0 ] ;;
    activity) [ "$g" -gt 0 ] && [ "$o" -eq 0 ] ;;
    stopped) [ "$o" -eq 0 ] && [ "$g" -eq 0 ] ;;
  esac
}
lamps_out() { ! window_has "$window" "$lamp_lit"; }

# ---- scenarios ----

tray_scenario() {
  start_x
  start_icewm 1
  start_jack
  start_program

  step "the window is on screen at start, with its taskbar entry"
  wait_for 10 was_managed || fail "window not shown at start"
  shot started
  step "1.5 s later it is in the tray"
  wait_for 10 in_tray || fail "did not go to the tray"
  state_is stopped up || fail "tooltip or icon state: $(cat "$work/state")"
  icon_looks stopped || fail "the stopped icon is not greyed"
  cp "$work/icon.png" "$shots/icon-stopped.png"
  shot in-tray
  hover_icon
  sleep 1.5
  shot icon-tooltip

  step "a single click does nothing; a double-click brings the window back"
  click_icon 1
  sleep 0.7
  in_tray || fail "a single click changed something"
  click_icon 1 2
  wait_for 10 shown || fail "double-click did not bring the window back"
  wait_for 10 not_docked || fail "icon still up"
  state_is stopped down || fail "state: $(cat "$work/state")"
  move_pointer_away
  shot double-click-restored
  sleep 2
  shown || fail "the window minimised itself again"

  step "the window manager's minimise button goes to the tray"
  click_frame_button Minimize
  wait_for 10 in_tray || fail "minimise button did not go to the tray"
  shot wm-minimise

  step "Start from the tray menu: the tooltip changes, the window stays hidden"
  open_menu
  shot menu
  xdotool key Down Down Return
  wait_for 10 state_is running up || fail "Start from the tray: $(cat "$work/state")"
  wait_for 10 relaying || fail "not connected in JACK: $(jack_lsp -c)"
  in_tray || fail "Start brought the window back"
  wait_for 5 icon_looks running || fail "the running icon does not show"
  cp "$work/icon.png" "$shots/icon-running.png"
  # The sequencer plays a note a second: the icon flashes green with it.
  wait_for 5 icon_looks activity || fail "the icon does not flash on activity"
  cp "$work/icon.png" "$shots/icon-activity.png"
  hover_icon
  sleep 1.2
  wait_for 5 icon_looks running || fail "the icon stays in its flash"
  shot started-from-tray

  step "the tray host restarts: the icon comes back with its tooltip"
  kill -KILL "${pid[icewm]}"
  wait "${pid[icewm]}" 2>/dev/null || true
  unset "pid[icewm]"
  wait_for 10 not_docked || fail "icon still docked without a tray host"
  start_icewm 1
  wait_for 10 in_tray || fail "icon not back after the tray host restarted"
  state_is running up || fail "state after restart: $(cat "$work/state")"
  hover_icon
  sleep 1.2
  shot tray-host-restarted

  step "Stop from the tray menu"
  open_menu
  xdotool key Down Down Return
  wait_for 10 state_is stopped up || fail "Stop from the tray: $(cat "$work/state")"
  wait_for 10 not_relaying || fail "still connected after Stop"

  step "M in the menu is MIDI Setup"
  open_menu
  xdotool key m
  wait_for 10 shown || fail "MIDI Setup did not bring the window back"
  wait_for 10 not_docked || fail "icon still up after MIDI Setup"
  shot midi-setup

  step "a steady stream lights In and Out in the status bar"
  jack_midiseq busy 960 0 62 480 >/dev/null 2>&1 &
  pid[busy]=$!
  wait_for 10 sh -c 'jack_lsp | grep -q "^busy:out"' || fail "the busy sequencer did not come up"
  lamps_out || fail "a light is lit while stopped"
  press_start
  wait_for 10 relaying || fail "Start from the window did not connect"
  jack_connect busy:out "Varnok MIDI Thru:in" || fail "could not connect the busy sequencer"
  move_pointer_away
  wait_for 10 window_has "$window" "$lamp_lit" || fail "no light lit with a stream arriving"
  cp "$work/grab.png" "$shots/window-lights-lit.png"
  shot lights-lit
  jack_disconnect busy:out "Varnok MIDI Thru:in"
  stop busy || true
  press_start
  wait_for 10 not_relaying || fail "Stop from the window did not disconnect"
  wait_for 5 lamps_out || fail "a light stays lit after Stop"

  step "the active window's taskbar entry minimises it, to the tray"
  xdotool windowactivate --sync "$window" 2>/dev/null || true
  click_task_button
  wait_for 10 in_tray || fail "taskbar click did not go to the tray"
  shot taskbar-minimise

  step "C in the menu is Close: setup.ini is written and the program ends"
  rm -f "$work/app/setup.ini"
  open_menu
  xdotool key c
  wait_for 10 ended || fail "the program did not end"
  wait "${pid[program]}" || fail "the program exited with status $?"
  unset "pid[program]"
  grep -qx 'MIDIINPORT=0' "$work/app/setup.ini" || fail "setup.ini: $(cat "$work/app/setup.ini")"
  grep -qx 'MIDIOUTPORT=1' "$work/app/setup.ini" || fail "setup.ini: $(cat "$work/app/setup.ini")"
  grep -qx 'FILTER8=0' "$work/app/setup.ini" || fail "setup.ini: $(cat "$work/app/setup.ini")"
  docked && fail "icon still there after the program ended"
  shot closed
}

no_tray_scenario() {
  start_x
  start_icewm 0
  start_jack
  start_program

  step "the window is on screen at start"
  wait_for 10 was_managed || fail "window not shown at start"
  shot started
  step "without a tray the start-up minimise is an ordinary one: the taskbar entry stays"
  wait_for 10 iconic || fail "the window did not minimise"
  managed || fail "the window lost its taskbar entry"
  sleep 1
  managed && iconic || fail "the window did not stay minimised on the taskbar"
  state_is stopped down || fail "state: $(cat "$work/state")"
  shot minimised-on-taskbar

  step "its taskbar entry brings it back; the title bar's close ends the program"
  click_task_button
  wait_for 10 shown || fail "the taskbar entry did not bring the window back"
  shot restored
  rm -f "$work/app/setup.ini"
  click_frame_button Close
  wait_for 10 ended || fail "the program did not end"
  wait "${pid[program]}" || fail "the program exited with status $?"
  unset "pid[program]"
  grep -qx 'MIDIINPORT=0' "$work/app/setup.ini" || fail "setup.ini not written"
}

case "$scenario" in
  tray) tray_scenario ;;
  no-tray) no_tray_scenario ;;
  *) fail "unknown scenario $scenario" ;;
esac
echo "PASS: $scenario, screenshots in $shots"
