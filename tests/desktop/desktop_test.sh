#!/usr/bin/env bash
# The real program on a real desktop: Xvfb, IceWM with its taskbar and system tray (the
# XEmbed tray host), a private session bus with a StatusNotifierItem watcher and host of the
# tests' own (sni_desktop.py, as KDE, XFCE or GNOME's AppIndicator extension have), weston
# headless for Wayland, and a private JACK server with a MIDI source and a MIDI sink. The
# program runs from a fresh directory of its own, so setup.ini is written beside it. xdotool
# and the StatusNotifierItem's D-Bus interfaces drive it; xwininfo, xprop, the item's
# properties and weston's scene graph check it; each step leaves a screenshot in the artifact
# directory.
#
#   desktop_test.sh PROGRAM ARTIFACT_DIR tray        tray residence, menu, tray host restart
#   desktop_test.sh PROGRAM ARTIFACT_DIR no-tray     a desktop without a tray
#   desktop_test.sh PROGRAM ARTIFACT_DIR sni         a StatusNotifierItem panel on X11
#   desktop_test.sh PROGRAM ARTIFACT_DIR sni-late    its watcher comes up after the program
#   desktop_test.sh PROGRAM ARTIFACT_DIR sni-xembed  both kinds of tray, then the watcher goes
#   desktop_test.sh PROGRAM ARTIFACT_DIR signals     SIGTERM, SIGHUP, SIGINT end with a save
#   desktop_test.sh PROGRAM ARTIFACT_DIR wayland     weston: start, minimise, boxes, the ends
#   desktop_test.sh PROGRAM ARTIFACT_DIR instance    a second start brings the first one up
#   desktop_test.sh PROGRAM ARTIFACT_DIR resume      closed running, started again: it runs
#   desktop_test.sh PROGRAM ARTIFACT_DIR dbus        a launcher activates the installed copy
#
# X11 gives no way to read an XEmbed icon's tooltip from outside, so the program writes its
# tooltip, whether its icon is up and on which protocol to VARNOK_TEST_STATE_FILE (see
# ui/tray/TrayResidence.h). A StatusNotifierItem's tooltip is read over D-Bus.
set -euo pipefail

program=$1
shots=$2/$3
scenario=$3
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=x11-session.sh
. "$here/x11-session.sh"

for tool in Xvfb icewm xdotool xwininfo xprop import jackd jack_lsp jack_midiseq jack_midi_dump \
  dbus-daemon weston weston-debug weston-screenshooter; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/deps.sh test installs it)"; exit 1; }
done

work=$(mktemp -d /tmp/varnok-desktop-XXXXXX)
rm -rf "$shots"
mkdir -p "$shots" "$work/app" "$work/config" "$work/runtime" "$work/icewm" "$work/shots" \
  "$work/services"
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
  grouped_jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy >/dev/null 2>&1 &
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
    echo "--- watcher"; cat "$work/watcher.log" 2>/dev/null || true
  fi
  kill "$watchdog" 2>/dev/null || true
  stop program
  stop program2
  stop watcher
  stop spy
  stop busy
  [ -n "${pid[jackd]:-}" ] && stop_jack
  stop proto
  stop weston
  stop bus
  ! mountpoint -q "$work/installed" 2>/dev/null || umount "$work/installed"
  end_session $status
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# A scenario that hangs (an X request that never returns, a wait that is not bounded) says where,
# before ctest's timeout kills it without a word: every process of this script's session, with
# what it waits in, and then the scenario ends through its exit trap.
watchdog_after=${VARNOK_DESKTOP_WATCHDOG:-150}
(
  set +e
  # Its own sleep goes with it when the scenario ends it, or ctest would wait for that too.
  sleep "$watchdog_after" &
  nap=$!
  trap 'kill "$nap" 2>/dev/null; exit 0' TERM
  wait "$nap"
  echo "--- the scenario still runs after $watchdog_after s; its processes:" >&2
  ps -s "$(ps -o sid= -p $$ | tr -d ' ')" -o pid=,ppid=,stat=,wchan:32=,args= | cut -c1-200 >&2
  kill -TERM $$
) &
watchdog=$!

step() { printf '== %5.1f s  %s\n' "$(($(date +%s%N) - start_ns))e-9" "$*"; }
shot() {
  shot_count=$((shot_count + 1))
  local file
  file=$shots/$(printf %02d "$shot_count")-$1.png
  if [ -n "${WAYLAND_DISPLAY:-}" ]; then
    # weston-screenshooter writes wayland-screenshot-<time>.png into its working directory.
    (cd "$work/shots" && rm -f ./*.png && timeout 10 weston-screenshooter && mv ./*.png "$file") ||
      echo "warning: no screenshot for $1"
  else
    import -window root "$file"
  fi
}

# ---- the desktop ----

start_jack() {
  # One name per build tree and scenario (see stop_jack). No client of this script may start a
  # server of its own under that name.
  JACK_DEFAULT_SERVER=varnok-desktop-$scenario-$(printf '%s' "$shots" | cksum | cut -d' ' -f1)
  export JACK_DEFAULT_SERVER JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1
  grouped_jackd --no-realtime --sync -t 10000 -n "$JACK_DEFAULT_SERVER" -d dummy >"$work/jackd.log" 2>&1 &
  pid[jackd]=$!
  wait_for "$start_limit" jack_lsp >/dev/null 2>&1 || fail "jackd did not start: $(cat "$work/jackd.log")"
  jack_midiseq seq 48000 0 60 12000 >/dev/null 2>&1 &
  pid[seq]=$!
  jack_midi_dump sink >/dev/null 2>&1 &
  pid[dump]=$!
  wait_for "$start_limit" sh -c 'jack_lsp | grep -q "^seq:out" && jack_lsp | grep -q "^sink:"' ||
    fail "JACK peers did not come up"
}

# A session bus of the tests' own: never the machine's.
start_bus() {
  cat >"$work/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$work</listen>
  <servicedir>$work/services</servicedir>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
  dbus-daemon --config-file="$work/bus.conf" --nofork --print-address=3 3>"$work/bus-address" \
    2>"$work/bus.log" &
  pid[bus]=$!
  wait_for "$start_limit" test -s "$work/bus-address" || fail "dbus-daemon did not start: $(cat "$work/bus.log")"
  bus=$(head -1 "$work/bus-address")
}

# Debian's python3, which has python3-dbus (a python3 of another make may come first in PATH).
sni() { DBUS_SESSION_BUS_ADDRESS=$bus /usr/bin/python3 "$here/sni_desktop.py" "$@"; }
watcher_up() { sni items >/dev/null 2>&1; }
start_watcher() {  # start_watcher [--no-host] [--late-first-answer SECONDS]
  DBUS_SESSION_BUS_ADDRESS=$bus /usr/bin/python3 "$here/sni_desktop.py" watcher "$@" \
    >>"$work/watcher.log" 2>&1 &
  pid[watcher]=$!
  wait_for "$start_limit" watcher_up || fail "the StatusNotifierItem watcher did not come up"
}

start_weston() {
  export XDG_RUNTIME_DIR=$work/runtime
  weston --backend=headless-backend.so --use-pixman --socket=varnok-wayland --width=1024 \
    --height=768 --idle-time=0 --debug >"$work/weston.log" 2>&1 &
  pid[weston]=$!
  export WAYLAND_DISPLAY=varnok-wayland
  wait_for "$start_limit" sh -c 'timeout 5 weston-debug scene-graph 2>/dev/null | grep -q "panel for output"' ||
    fail "weston did not start: $(cat "$work/weston.log")"
  # Every request of every client, as it happens: the window's title, its minimise. A loaded
  # machine may take longer to look at the scene graph than the window stays up.
  weston-debug proto -o "$work/proto.log" 2>/dev/null &
  pid[proto]=$!
}

start_program() {  # start_program [xcb|wayland]
  local platform=${1:-xcb}
  if [ "$platform" = xcb ] && [ -z "${pid[spy]:-}" ]; then
    # Every change of the window manager's client list (the windows on the taskbar), as it
    # happens: a loaded machine may take longer to look than the window stays up.
    xprop -spy -root _NET_CLIENT_LIST >"$work/clients.log" 2>/dev/null &
    pid[spy]=$!
  fi
  cp "$program" "$work/app/varnok-midi-thru"
  [ "$platform" = xcb ] || proto_mark=$(wc -l <"$work/proto.log")
  # First source, first sink (position 0 of the output list is the program's own port).
  [ -n "${keep_ini:-}" ] || printf '[PORTS]\nMIDIINPORT=0\nMIDIOUTPORT=1\n' >"$work/app/setup.ini"
  run_program "$work/app" "$platform" >>"$work/program.log" 2>&1 &
  pid[program]=$!
  if [ "$platform" = xcb ]; then
    wait_for "$start_limit" find_window || fail "no main window"
  else
    wait_for "$start_limit" requested 'set_title("Varnok MIDI Thru")' || fail "no main window: $(toplevels)"
  fi
}

# run_program DIR [PLATFORM]: the copy of the program in DIR, in the session's environment. In
# place of the shell that runs it: started in the background, its process is the program.
run_program() {
  exec env QT_QPA_PLATFORM="${2:-xcb}" VARNOK_TEST_STATE_FILE="$work/state" \
    XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" \
    DBUS_SESSION_BUS_ADDRESS="${bus:-disabled:}" "$1/varnok-midi-thru"
}

signal_program() {  # signal_program SIGNAL: to the running program, and to nothing else
  ours "${pid[program]}" || fail "the program ended before SIG$1"
  kill "-$1" "${pid[program]}"
}

# ended_with STATUS: the program ends, with this exit status.
ended_with() {
  wait_for "$start_limit" ended || fail "the program did not end"
  local status=0
  wait "${pid[program]}" || status=$?
  unset "pid[program]"
  [ "$status" = "$1" ] || fail "the program exited with status $status, not $1"
}
# saved [IN OUT]: setup.ini was written anew (the tests remove it first), with these port
# positions when given (the ports in use where JACK runs).
saved() {
  local ini=$work/app/setup.ini
  grep -qx 'FILTER8=0' "$ini" && grep -q '^MIDIINPORT=' "$ini" || return 1
  [ $# -eq 0 ] || { grep -qx "MIDIINPORT=$1" "$ini" && grep -qx "MIDIOUTPORT=$2" "$ini"; }
}

# ---- what the tests look at ----

wm_state() { xprop -id "$window" WM_STATE 2>/dev/null | awk '/window state/ {print $3}'; }
shown() { [ "$(map_state)" = IsViewable ] && managed; }
was_managed() { grep -qi "$(printf '0x%x' "$window")" "$work/clients.log"; }
not_docked() { ! docked; }
# The program writes its state file just after it has asked the window system for the change,
# so on a loaded machine the tray or the taskbar can show it first: look with wait_for.
state_is() { grep -qx "tooltip=Varnok MIDI Thru ($1)" "$work/state" && grep -qx "tray=$2" "$work/state"; }
on_protocol() { grep -qx "protocol=$1" "$work/state"; }
hidden() { [ "$(map_state)" = IsUnMapped ] && ! managed; }
# The StatusNotifierItem: registered with the watcher, or not.
item_up() { [ "$(sni items 2>/dev/null | wc -l)" = 1 ]; }
no_item() { [ -z "$(sni items 2>/dev/null)" ]; }
tooltip_is() { [ "$(sni prop ToolTip 2>/dev/null)" = "Varnok MIDI Thru ($1)" ]; }
# The box with this caption on screen (X11).
# The search may also give the tray icon's window, never a box: an override-redirect one.
box_window() {
  local w
  for w in $(xdotool search --onlyvisible --pid "${pid[program]}" --name "^$1\$" 2>/dev/null); do
    xwininfo -id "$w" | grep -q 'Override Redirect State: no' && { echo "$w"; return; }
  done
}
box_up() { [ -n "$(box_window "$1")" ]; }
box_gone() { ! box_up "$1"; }
# weston's view of the program's windows: the captions of its mapped top-level windows.
toplevels() {
  timeout 5 weston-debug scene-graph 2>/dev/null |
    sed -n "s/.*role xdg_toplevel, PID ${pid[program]}, .* top-level window '\(.*\)' of .*/\1/p"
}
toplevel_shown() { toplevels | grep -qxF "$1"; }
# A window of the program asked weston for this since the program started (the shell's own
# clients make no xdg_toplevel).
requested() {
  tail -n +"$((proto_mark + 1))" "$work/proto.log" | grep -F "xdg_toplevel@" | grep -qF ".$1"
}
toplevel_gone() { ! toplevel_shown "$1"; }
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

# The window manager's active window, and the top of its stacking order, is the main window.
in_front() {
  local id
  id=$(printf '0x%x' "$window")
  xprop -root _NET_ACTIVE_WINDOW | grep -qi "# $id\$" &&
    [ "$(xprop -root _NET_CLIENT_LIST_STACKING | awk '{print $NF}')" = "$id" ]
}
# How many icons named after the program the XEmbed tray holds.
icon_count() {
  local tray
  tray=$(xwininfo -root -tree | awk '/"SystemTray"/ {print $1; exit}')
  [ -n "$tray" ] || { echo 0; return; }
  xwininfo -id "$tray" -tree | grep -c '"Varnok MIDI Thru"' || true
}
# JACK clients of the program: "Varnok MIDI Thru", and "Varnok MIDI Thru-01" for a second one.
jack_clients() { jack_lsp | sed -n 's/^\(Varnok MIDI Thru[^:]*\):.*/\1/p' | sort -u | wc -l; }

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
  wait_for "$start_limit" menu_open || fail "the menu did not open"
}
move_pointer_away() { xdotool mousemove 500 300; }
# Enter on the focused window is Start or Stop. Focus first, then a plain key: a key sent to a
# window can stay held after it, and autorepeat would press Start again.
press_start() {
  xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
  xdotool key Return
}
# The tray icon's looks, by the colour of its signal (ui/shared/IconLooks.h): orange while running,
# green in a flash of activity, neither while stopped (greyed). And a lit lamp of the window.
# Blue while stopped and waiting for its ports to start by itself.
orange='#ffb020' green='#5cd65c' blue='#4a9be8' lamp_lit='#46ee46'
icon_looks() {  # icon_looks running|stopped|activity|waiting
  docked && import -window "$icon" "$work/icon.png" 2>/dev/null || return 1
  local o g b
  o=$(colour_count "$work/icon.png" "$orange")
  g=$(colour_count "$work/icon.png" "$green")
  b=$(colour_count "$work/icon.png" "$blue")
  case $1 in
    running) [ "$o" -gt 0 ] && [ "$g" -eq 0 ] && [ "$b" -eq 0 ] ;;
    activity) [ "$g" -gt 0 ] && [ "$o" -eq 0 ] ;;
    stopped) [ "$o" -eq 0 ] && [ "$g" -eq 0 ] && [ "$b" -eq 0 ] ;;
    waiting) [ "$b" -gt 0 ] && [ "$o" -eq 0 ] && [ "$g" -eq 0 ] ;;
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
  wait_for "$start_limit" was_managed || fail "window not shown at start"
  shot started
  step "1.5 s later it is in the tray"
  wait_for "$start_limit" in_tray || fail "did not go to the tray"
  wait_for "$start_limit" state_is stopped up || fail "tooltip or icon state: $(cat "$work/state")"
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
  wait_for "$start_limit" shown || fail "double-click did not bring the window back"
  wait_for "$start_limit" not_docked || fail "icon still up"
  wait_for "$start_limit" state_is stopped down || fail "state: $(cat "$work/state")"
  move_pointer_away
  shot double-click-restored
  sleep 2
  shown || fail "the window minimised itself again"

  step "the window manager's minimise button goes to the tray"
  click_frame_button Minimize
  wait_for "$start_limit" in_tray || fail "minimise button did not go to the tray"
  shot wm-minimise

  step "Start from the tray menu: the tooltip changes, the window stays hidden"
  open_menu
  shot menu
  xdotool key Down Down Return
  wait_for "$start_limit" state_is running up || fail "Start from the tray: $(cat "$work/state")"
  wait_for "$start_limit" relaying || fail "not connected in JACK: $(jack_lsp -c)"
  in_tray || fail "Start brought the window back"
  wait_for "$start_limit" icon_looks running || fail "the running icon does not show"
  cp "$work/icon.png" "$shots/icon-running.png"
  # The sequencer plays a note a second: the icon flashes green with it.
  wait_for "$start_limit" icon_looks activity || fail "the icon does not flash on activity"
  cp "$work/icon.png" "$shots/icon-activity.png"
  hover_icon
  sleep 1.2
  wait_for "$start_limit" icon_looks running || fail "the icon stays in its flash"
  shot started-from-tray

  step "the tray host restarts: the icon comes back with its tooltip"
  stop icewm 0 KILL || true
  wait_for "$start_limit" not_docked || fail "icon still docked without a tray host"
  start_icewm 1
  wait_for "$start_limit" in_tray || fail "icon not back after the tray host restarted"
  wait_for "$start_limit" state_is running up || fail "state after restart: $(cat "$work/state")"
  hover_icon
  sleep 1.2
  shot tray-host-restarted

  step "Stop from the tray menu"
  open_menu
  xdotool key Down Down Return
  wait_for "$start_limit" state_is stopped up || fail "Stop from the tray: $(cat "$work/state")"
  wait_for "$start_limit" not_relaying || fail "still connected after Stop"

  step "M in the menu is MIDI Setup"
  open_menu
  xdotool key m
  wait_for "$start_limit" shown || fail "MIDI Setup did not bring the window back"
  wait_for "$start_limit" not_docked || fail "icon still up after MIDI Setup"
  shot midi-setup

  step "a steady stream lights In and Out in the status bar"
  jack_midiseq busy 960 0 62 480 >/dev/null 2>&1 &
  pid[busy]=$!
  wait_for "$start_limit" sh -c 'jack_lsp | grep -q "^busy:out"' || fail "the busy sequencer did not come up"
  lamps_out || fail "a light is lit while stopped"
  press_start
  wait_for "$start_limit" relaying || fail "Start from the window did not connect"
  jack_connect busy:out "Varnok MIDI Thru:in" || fail "could not connect the busy sequencer"
  move_pointer_away
  wait_for "$start_limit" window_has "$window" "$lamp_lit" || fail "no light lit with a stream arriving"
  cp "$work/grab.png" "$shots/window-lights-lit.png"
  shot lights-lit
  jack_disconnect busy:out "Varnok MIDI Thru:in"
  stop busy || true
  press_start
  wait_for "$start_limit" not_relaying || fail "Stop from the window did not disconnect"
  wait_for "$start_limit" lamps_out || fail "a light stays lit after Stop"

  step "the active window's taskbar entry minimises it, to the tray"
  xdotool windowactivate --sync "$window" 2>/dev/null || true
  click_task_button
  wait_for "$start_limit" in_tray || fail "taskbar click did not go to the tray"
  shot taskbar-minimise

  step "C in the menu is Close: setup.ini is written and the program ends"
  rm -f "$work/app/setup.ini"
  open_menu
  xdotool key c
  ended_with 0
  saved 0 1 || fail "setup.ini: $(cat "$work/app/setup.ini")"
  docked && fail "icon still there after the program ended"
  shot closed
}

no_tray_scenario() {
  start_x
  start_icewm 0
  start_jack
  start_program

  step "the window is on screen at start"
  wait_for "$start_limit" was_managed || fail "window not shown at start"
  shot started
  step "without a tray the start-up minimise is an ordinary one: the taskbar entry stays"
  wait_for "$start_limit" iconic || fail "the window did not minimise"
  managed || fail "the window lost its taskbar entry"
  sleep 1
  managed && iconic || fail "the window did not stay minimised on the taskbar"
  wait_for "$start_limit" state_is stopped down || fail "state: $(cat "$work/state")"
  shot minimised-on-taskbar

  step "its taskbar entry brings it back; the title bar's close ends the program"
  click_task_button
  wait_for "$start_limit" shown || fail "the taskbar entry did not bring the window back"
  shot restored
  rm -f "$work/app/setup.ini"
  click_frame_button Close
  ended_with 0
  saved 0 1 || fail "setup.ini not written"
}

# A StatusNotifierItem panel (KDE, XFCE, GNOME's AppIndicator extension) on X11 with no XEmbed
# tray: the window manager's taskbar without its tray, and the tests' own watcher and host; the
# program started on it, on JACK.
start_sni_desktop() {
  start_x
  start_icewm 0
  start_bus
  start_watcher
  start_jack
  start_program
}

sni_scenario() {
  start_sni_desktop

  step "the window is on screen at start"
  wait_for "$start_limit" was_managed || fail "window not shown at start"
  step "1.5 s later the item is up on the panel, with the program's title; the window is hidden"
  wait_for "$start_limit" item_up || fail "no item registered: $(sni items 2>&1)"
  wait_for "$start_limit" hidden || fail "the window did not go"
  [ "$(sni prop Title)" = "Varnok MIDI Thru" ] || fail "item title: $(sni prop Title)"
  wait_for "$start_limit" grep -q 'title=Varnok MIDI Thru$' "$work/watcher.log" || fail "the host did not show it"
  tooltip_is stopped || fail "tooltip: $(sni prop ToolTip)"
  wait_for "$start_limit" state_is stopped up && wait_for "$start_limit" on_protocol sni || fail "state: $(cat "$work/state")"
  shot in-tray

  step "a click on the item (Activate) brings the window back and takes the item down"
  sni activate
  wait_for "$start_limit" shown || fail "Activate did not bring the window back"
  wait_for "$start_limit" no_item || fail "the item is still up: $(sni items)"
  shot activated
  step "the window manager's minimise puts it up again"
  xdotool windowminimize "$window"
  wait_for "$start_limit" item_up || fail "minimise did not put the item up"
  wait_for "$start_limit" hidden || fail "the window did not go"

  step "Start and Stop from the item's menu: the tooltip follows, the window stays hidden"
  [ "$(sni menu | tr '\n' '|')" = "MIDI Setup|Start MIDI Thru|About...|Close|" ] ||
    fail "menu: $(sni menu)"
  sni click "Start MIDI Thru"
  wait_for "$start_limit" tooltip_is running || fail "tooltip after Start: $(sni prop ToolTip)"
  wait_for "$start_limit" relaying || fail "not connected in JACK: $(jack_lsp -c)"
  sni click "Stop MIDI Thru"
  wait_for "$start_limit" tooltip_is stopped || fail "tooltip after Stop: $(sni prop ToolTip)"
  wait_for "$start_limit" not_relaying || fail "still connected after Stop"
  hidden || fail "Start or Stop brought the window back"

  step "About from the menu: the box, with the window hidden and the item up"
  sni click "About..."
  wait_for "$start_limit" box_up "About Varnok MIDI Thru\.\.\." || fail "no About box"
  hidden && item_up || fail "About changed the window or the item"
  shot about
  xdotool windowactivate --sync "$(box_window "About Varnok MIDI Thru\.\.\.")" 2>/dev/null || true
  xdotool key Return
  wait_for "$start_limit" box_gone "About Varnok MIDI Thru\.\.\." || fail "the About box did not close"

  step "idle in the tray for 10 s: no D-Bus connection is made"
  local first last
  first=$(sni serial)
  sleep 10
  last=$(sni serial)
  [ $((last - first)) -eq 1 ] || fail "$((last - first - 1)) connections made in 10 s"

  step "the watcher is killed and restarted: the item comes back"
  stop watcher 5 KILL || true
  start_watcher
  wait_for "$start_limit" item_up || fail "the item did not come back"
  hidden || fail "the window came back"

  step "the watcher goes for good: after the grace time the window is on the taskbar, minimised"
  stop watcher
  wait_for "$start_limit" managed || fail "the window did not come back to the taskbar"
  wait_for "$start_limit" iconic || fail "the window is not minimised"
  wait_for "$start_limit" state_is stopped down || fail "state: $(cat "$work/state")"
  shot back-on-taskbar

  step "a watcher that comes up later takes the minimised window; the next minimise too"
  start_watcher
  wait_for "$start_limit" item_up || fail "the late watcher got no item"
  wait_for "$start_limit" hidden || fail "the window stayed on the taskbar"
  sni click "MIDI Setup"
  wait_for "$start_limit" shown || fail "MIDI Setup did not bring the window back"
  wait_for "$start_limit" no_item || fail "the item is still up"
  xdotool windowminimize "$window"
  wait_for "$start_limit" item_up || fail "the next minimise did not put the item up"

  step "Close from the menu: setup.ini is written and the program ends with status 0"
  rm -f "$work/app/setup.ini"
  sni click "Close"
  ended_with 0
  saved 0 1 || fail "setup.ini: $(cat "$work/app/setup.ini")"
  wait_for "$start_limit" no_item || fail "the item outlived the program"
}

# The login race: the panel's watcher comes up after the program, which has found no tray and
# waits minimised on the taskbar. Qt settles on one tray protocol for the whole run with its
# first icon, so the icon must not have been made before.
sni_late_scenario() {
  start_x
  start_icewm 0
  start_bus
  start_program

  step "no tray yet: the start-up minimise leaves the window on the taskbar"
  wait_for "$start_limit" iconic || fail "the window did not minimise"
  managed || fail "the window lost its taskbar entry"
  step "the panel comes up: the window goes into its tray"
  start_watcher
  wait_for "$start_limit" item_up || fail "no item for the late watcher"
  wait_for "$start_limit" hidden || fail "the window stayed on the taskbar"
  wait_for "$start_limit" on_protocol sni || fail "state: $(cat "$work/state")"
  shot late-panel
  step "Activate brings it back; the next minimise puts the item up again"
  sni activate
  wait_for "$start_limit" shown || fail "Activate did not bring the window back"
  wait_for "$start_limit" no_item || fail "the item is still up"
  xdotool windowminimize "$window"
  wait_for "$start_limit" item_up || fail "the next minimise did not put the item up"
  wait_for "$start_limit" hidden || fail "the window did not go"
  rm -f "$work/app/setup.ini"
  sni click "Close"
  ended_with 0
  saved || fail "setup.ini not written"
}

# Both kinds of tray: the item goes up on the panel. Qt keeps an icon's protocol for the whole
# run, so when the watcher goes for good the window comes back to the taskbar: never hidden with
# its icon nowhere. The watcher's return takes it into the tray again.
sni_xembed_scenario() {
  start_x
  start_icewm 1
  start_bus
  start_watcher
  start_program

  step "with both trays the item goes up on the StatusNotifierItem host"
  wait_for "$start_limit" item_up || fail "no item registered"
  wait_for "$start_limit" hidden || fail "the window did not go"
  wait_for "$start_limit" on_protocol sni || fail "state: $(cat "$work/state")"
  docked && fail "an XEmbed icon as well"
  step "the watcher goes, the XEmbed tray stays: the window comes back to the taskbar, minimised"
  stop watcher 5 KILL || true
  wait_for "$start_limit" managed || fail "the window stayed hidden: $(cat "$work/state")"
  wait_for "$start_limit" iconic || fail "the window is not minimised"
  wait_for "$start_limit" state_is stopped down || fail "state: $(cat "$work/state")"
  shot back-on-taskbar
  step "the watcher comes back: the window goes to the tray again; Activate brings it back"
  start_watcher
  wait_for "$start_limit" item_up || fail "no item after the watcher came back"
  wait_for "$start_limit" hidden || fail "the window stayed on the taskbar"
  sni activate
  wait_for "$start_limit" shown || fail "Activate did not bring the window back"
  rm -f "$work/app/setup.ini"
  click_frame_button Close
  ended_with 0
  saved || fail "setup.ini not written"
}

# The signals that end a session or a service: each saves setup.ini and ends with status 0.
# A save that fails then keeps the old file, says why on stderr, and ends the program without
# a box, with status 1.
signals_scenario() {
  start_x
  start_icewm 0
  start_jack
  local sig
  for sig in TERM HUP INT; do
    step "SIG$sig while minimised on the taskbar"
    start_program
    wait_for "$start_limit" iconic || fail "no start-up minimise"
    rm -f "$work/app/setup.ini"
    signal_program "$sig"
    ended_with 0
    saved 0 1 || fail "SIG$sig: setup.ini not written"
  done

  step "SIGTERM while a modal box is open"
  start_program
  wait_for "$start_limit" iconic || fail "no start-up minimise"
  xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowmap --sync "$window"
  wait_for "$start_limit" shown || fail "the window did not come back"
  centre_of "$window"
  xdotool mousemove "$x" "$((y - 24))" click 1  # the About... link, 24 px above the middle
  wait_for "$start_limit" box_up "About Varnok MIDI Thru\.\.\." || fail "no About box"
  shot modal-open
  rm -f "$work/app/setup.ini"
  signal_program TERM
  ended_with 0
  saved 0 1 || fail "setup.ini not written with a box open"

  step "SIGTERM with setup.ini read-only: no box, the old file kept, the reason on stderr"
  start_program
  wait_for "$start_limit" iconic || fail "no start-up minimise"
  printf '[PORTS]\nMIDIINPORT=7\n' >"$work/app/setup.ini"
  chmod 0444 "$work/app/setup.ini"
  signal_program TERM
  ended_with 1
  [ "$(cat "$work/app/setup.ini")" = "$(printf '[PORTS]\nMIDIINPORT=7')" ] || fail "the old file changed"
  grep -q "Unable to write to $work/app/setup.ini\." "$work/program.log" || fail "no reason on stderr"
}

# Wayland on weston: there is no XEmbed; the tray, where there is one, is a StatusNotifierItem
# host. weston's scene graph says which windows are mapped; screenshots show the boxes.
wayland_scenario() {
  start_weston
  start_bus

  step "no tray: the start-up minimise (set_minimized) takes the window off screen; SIGTERM saves"
  start_program wayland
  # For the picture only: on a loaded machine the window may be minimised before a look finds it.
  wait_for 1 toplevel_shown 'Varnok MIDI Thru' && sleep 0.3 || true
  shot started
  wait_for "$start_limit" requested 'set_minimized()' || fail "no set_minimized"
  wait_for "$start_limit" toplevel_gone 'Varnok MIDI Thru' || fail "still on screen: $(toplevels)"
  rm -f "$work/app/setup.ini"
  signal_program TERM
  ended_with 0
  saved || fail "setup.ini not written"

  step "with a slow panel: the window goes to the tray; Activate brings it back; SIGHUP saves"
  # The program's first question about the panel's host waits 3 s for its answer, as on a loaded
  # machine: the program must not take it for a desktop without a tray.
  start_watcher --late-first-answer 3
  start_program wayland
  wait_for "$start_limit" item_up || fail "no item registered"
  wait_for "$start_limit" toplevel_gone 'Varnok MIDI Thru' || fail "the window stayed: $(toplevels)"
  sni activate
  wait_for "$start_limit" toplevel_shown 'Varnok MIDI Thru' || fail "Activate did not bring it back"
  wait_for "$start_limit" no_item || fail "the item is still up"
  shot activated
  rm -f "$work/app/setup.ini"
  signal_program HUP
  ended_with 0
  saved || fail "setup.ini not written"

  step "About from the tray, its caption whole; Close from the menu while it is open"
  start_program wayland
  wait_for "$start_limit" item_up || fail "no item registered"
  sni click "About..."
  wait_for "$start_limit" toplevel_shown 'About Varnok MIDI Thru...' || fail "no About box: $(toplevels)"
  sleep 0.5  # its first frame
  shot about
  rm -f "$work/app/setup.ini"
  sni click "Close"
  ended_with 0
  saved || fail "setup.ini not written"

  step "an error box from the tray's Start, its caption whole; SIGINT with it open saves"
  start_program wayland
  wait_for "$start_limit" item_up || fail "no item registered"
  sni click "Start MIDI Thru"
  wait_for "$start_limit" toplevel_shown 'Error!' || fail "no error box: $(toplevels)"
  sleep 0.5
  shot error-box
  rm -f "$work/app/setup.ini"
  signal_program INT
  ended_with 0
  saved || fail "setup.ini not written"
}

# One program per setup.ini: a second start brings the running one's window up, in whatever
# state it is, and ends with status 0 without touching setup.ini or JACK; a copy with a
# setup.ini of its own runs beside it; a program killed with SIGKILL keeps no later start out.
# A second start of the same copy: it ends with status 0, leaving setup.ini as it was, and the
# first program's window comes up in front, its icon gone ($1: how the tray shows that, $2: what
# to say when it does not), still one JACK client.
second_start_brings_up_the_first() {
  local before started status=0
  before=$(cksum <"$work/app/setup.ini")
  started=${EPOCHREALTIME//[!0-9]/}
  (run_program "$work/app") >>"$work/second.log" 2>&1 || status=$?
  echo "the second start ended after $(((${EPOCHREALTIME//[!0-9]/} - started) / 1000)) ms"
  [ "$status" = 0 ] || fail "the second start ended with status $status: $(cat "$work/second.log")"
  wait_for "$start_limit" shown || fail "the first window did not come up"
  wait_for "$start_limit" in_front || fail "the first window is not in front"
  wait_for "$start_limit" "$1" || fail "$2"
  [ "$(jack_clients)" = 1 ] || fail "JACK clients: $(jack_lsp)"
  [ "$(cksum <"$work/app/setup.ini")" = "$before" ] || fail "the second start changed setup.ini"
}

instance_scenario() {
  start_x
  start_icewm 1
  start_jack
  start_program
  wait_for "$start_limit" in_tray || fail "did not go to the tray"

  local where status
  for where in "in the tray" "on screen" "minimised to the tray again"; do
    step "a second start with the window $where"
    case $where in
      "minimised to the tray again")
        click_frame_button Minimize
        wait_for "$start_limit" in_tray || fail "minimise did not go to the tray" ;;
    esac
    second_start_brings_up_the_first not_docked "the icon stayed up"
    [ "$(icon_count)" -le 1 ] || fail "$(icon_count) tray icons"
    shot "second-start-$(echo "$where" | tr ' ' -)"
  done

  step "a copy with a setup.ini of its own is a program of its own"
  mkdir -p "$work/app2"
  cp "$program" "$work/app2/varnok-midi-thru"
  printf '[PORTS]\nMIDIINPORT=0\nMIDIOUTPORT=1\n' >"$work/app2/setup.ini"
  run_program "$work/app2" >>"$work/program2.log" 2>&1 &
  pid[program2]=$!
  wait_for "$start_limit" sh -c 'test "$(jack_lsp | grep -c "^Varnok MIDI Thru-01:")" = 2' ||
    fail "no second JACK client: $(jack_lsp; cat "$work/program2.log")"
  ours "${pid[program2]}" || fail "the portable copy ended"
  wait_for "$start_limit" sh -c "xdotool search --pid ${pid[program2]} --name '^Varnok MIDI Thru\$' >/dev/null" ||
    fail "the portable copy shows no window"
  stop program2 || fail "the portable copy did not end on SIGTERM"

  step "the first program is killed: the next start runs, and later starts hand over to it"
  # Without the JACK server: a JACK client killed with SIGKILL holds a server in --sync mode up
  # for its client timeout, and with it the next client's opening; the lock is what counts here.
  stop_jack
  unset "pid[jackd]"
  stop program 0 KILL || true
  start_program
  wait_for "$start_limit" in_tray ||
    fail "the new program did not go to the tray: $(map_state), $(cat "$work/state")"
  status=0
  (run_program "$work/app") >>"$work/second.log" 2>&1 || status=$?
  [ "$status" = 0 ] || fail "a start after the new one ended with status $status"
  wait_for "$start_limit" shown || fail "the new program's window did not come up"
  rm -f "$work/app/setup.ini"
  click_frame_button Close
  ended_with 0
  saved || fail "setup.ini not written"
}

# The same on a StatusNotifierItem panel: the second start brings the window up from the item,
# and the item goes, as its Activate does.
instance_sni_scenario() {
  start_sni_desktop
  wait_for "$start_limit" item_up || fail "no item registered: $(sni items 2>&1)"
  wait_for "$start_limit" hidden || fail "the window did not go"

  step "a second start with the window behind the panel's item"
  second_start_brings_up_the_first no_item "the item is still up"
  shot second-start-sni
  rm -f "$work/app/setup.ini"
  click_frame_button Close
  ended_with 0
  saved || fail "setup.ini not written"
}

# The running state comes back: closed running, the next start relays with no key pressed, at
# once or once its source appears; closed stopped, it stays stopped; the user's own Start while
# it waits ends the waiting.
resume_scenario() {
  start_x
  start_icewm 1
  start_jack
  start_program
  wait_for "$start_limit" in_tray || fail "did not go to the tray"

  step "Start from the tray, then Close: setup.ini keeps the running state"
  open_menu
  xdotool key Down Down Return
  wait_for "$start_limit" relaying || fail "Start from the tray did not connect"
  open_menu
  xdotool key c
  ended_with 0
  grep -qx 'RUNNING=1' "$work/app/setup.ini" || fail "setup.ini: $(cat "$work/app/setup.ini")"

  step "started again: it relays with no key pressed"
  keep_ini=1 start_program
  wait_for "$start_limit" relaying || fail "the thru did not resume"
  wait_for "$start_limit" in_tray || fail "did not go to the tray"
  wait_for "$start_limit" state_is running up || fail "state: $(cat "$work/state")"

  step "the source goes, the session ends (SIGTERM); started again, it waits without a box"
  stop seq || true
  wait_for "$start_limit" sh -c '! jack_lsp | grep -q "^seq:out"' || fail "the source stayed"
  signal_program TERM
  ended_with 0
  grep -qx 'RUNNING=1' "$work/app/setup.ini" || fail "setup.ini: $(cat "$work/app/setup.ini")"
  keep_ini=1 start_program
  wait_for "$start_limit" in_tray || fail "did not go to the tray"
  state_is stopped up || fail "state: $(cat "$work/state")"
  wait_for "$start_limit" icon_looks waiting || fail "the icon does not show the waiting"
  cp "$work/icon.png" "$shots/icon-waiting.png"
  box_gone Error! || fail "a box while the source is missing"
  shot waiting
  step "the source appears: it relays"
  jack_midiseq seq 48000 0 60 12000 >/dev/null 2>&1 &
  pid[seq]=$!
  wait_for "$start_limit" relaying || fail "the thru did not start when its source came"
  wait_for "$start_limit" state_is running up || fail "state: $(cat "$work/state")"
  box_gone Error! || fail "a box on the way"

  step "waiting again; the user's own Start ends the waiting"
  stop seq || true
  wait_for "$start_limit" sh -c '! jack_lsp | grep -q "^seq:out"' || fail "the source stayed"
  open_menu
  xdotool key c
  ended_with 0
  keep_ini=1 start_program
  wait_for "$start_limit" in_tray || fail "did not go to the tray"
  wait_for "$start_limit" icon_looks waiting || fail "the icon does not show the waiting"
  open_menu
  xdotool key Down Down Return
  wait_for "$start_limit" box_up 'Error!' || fail "no box for the Start without a source"
  xdotool windowactivate --sync "$(box_window 'Error!')" 2>/dev/null || true
  xdotool key Return
  wait_for "$start_limit" box_gone 'Error!' || fail "the box did not close"
  wait_for "$start_limit" icon_looks stopped || fail "the icon still shows the waiting"
  jack_midiseq seq 48000 0 60 12000 >/dev/null 2>&1 &
  pid[seq]=$!
  wait_for "$start_limit" sh -c 'jack_lsp | grep -q "^seq:out"' || fail "the source did not come"
  sleep 2
  not_relaying || fail "the thru started after the user's own Start"
  state_is stopped up || fail "state: $(cat "$work/state")"

  step "closed stopped: started again, it stays stopped"
  open_menu
  xdotool key c
  ended_with 0
  grep -qx 'RUNNING=0' "$work/app/setup.ini" || fail "setup.ini: $(cat "$work/app/setup.ini")"
  keep_ini=1 start_program
  wait_for "$start_limit" in_tray || fail "did not go to the tray"
  sleep 2
  not_relaying || fail "a thru closed stopped started"
  state_is stopped up && icon_looks stopped || fail "state: $(cat "$work/state")"
  open_menu
  xdotool key c
  ended_with 0
}

# The installed copy (its directory read-only, so setup.ini is in the configuration directory)
# answers a launcher over the session bus: the bus starts it for the DBusActivatable entry, and
# a later Activate, or a start from the command line, brings its window up.
dbus_scenario() {
  if [ "$(readlink /proc/self/ns/mnt)" = "$(readlink /proc/1/ns/mnt)" ]; then
    echo "no mount namespace of its own: no read-only copy of the program here; not tested"
    return
  fi
  mkdir -p "$work/installed"
  cp "$program" "$work/installed/varnok-midi-thru"
  mount --bind "$work/installed" "$work/installed" &&
    mount -o remount,bind,ro "$work/installed" || fail "cannot make the copy's directory read-only"
  start_x
  start_icewm 1
  start_jack
  printf '[D-BUS Service]\nName=org.varnok.MidiThru\nExec=/usr/bin/env QT_QPA_PLATFORM=xcb VARNOK_TEST_STATE_FILE=%s XDG_CONFIG_HOME=%s XDG_RUNTIME_DIR=%s %s\n' \
    "$work/state" "$work/config" "$work/runtime" "$work/installed/varnok-midi-thru" \
    >"$work/services/org.varnok.MidiThru.service"
  start_bus

  step "a launcher activates the entry: the bus starts the program and its window comes up"
  sni launch org.varnok.MidiThru "launcher_TIME0" || fail "Activate failed"
  local w
  for w in $(xdotool search --name '^Varnok MIDI Thru$' 2>/dev/null); do
    pid[program]=$(xdotool getwindowpid "$w" 2>/dev/null) && break
  done
  [ -n "${pid[program]:-}" ] || fail "no window after the bus started the program"
  wait_for "$start_limit" find_window || fail "no main window"
  wait_for "$start_limit" in_tray || fail "did not go to the tray"
  [ -s "$work/config/varnok-midi-thru/setup.ini" ] && fail "setup.ini written before a close"

  step "Activate again from the tray: the window comes up, in front"
  sni launch org.varnok.MidiThru "launcher_TIME0" || fail "Activate failed"
  wait_for "$start_limit" shown || fail "Activate did not bring the window up"
  wait_for "$start_limit" in_front || fail "the window is not in front"
  wait_for "$start_limit" not_docked || fail "the icon stayed up"
  shot activated

  step "a start from the command line hands over to it too"
  click_frame_button Minimize
  wait_for "$start_limit" in_tray || fail "minimise did not go to the tray"
  (run_program "$work/installed") >>"$work/second.log" 2>&1 || fail "the second start failed"
  wait_for "$start_limit" shown || fail "the second start did not bring the window up"

  step "closed: setup.ini is in the configuration directory"
  click_frame_button Close
  wait_for "$start_limit" sh -c "! test -e /proc/${pid[program]}" || fail "the program did not end"
  unset "pid[program]"
  grep -qx 'FILTER8=0' "$work/config/varnok-midi-thru/setup.ini" || fail "setup.ini not written"
  umount "$work/installed"
}

case "$scenario" in
  tray) tray_scenario ;;
  no-tray) no_tray_scenario ;;
  sni) sni_scenario ;;
  sni-late) sni_late_scenario ;;
  sni-xembed) sni_xembed_scenario ;;
  signals) signals_scenario ;;
  wayland) wayland_scenario ;;
  instance) instance_scenario ;;
  instance-sni) instance_sni_scenario ;;
  resume) resume_scenario ;;
  dbus) dbus_scenario ;;
  *) fail "unknown scenario $scenario" ;;
esac
echo "PASS: $scenario, screenshots in $shots"
