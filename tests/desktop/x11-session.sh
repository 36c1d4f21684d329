# Shared by the desktop tests and the GUI benchmark: an X server with IceWM, and the looks at
# the program's window and tray icon that xwininfo, xprop and xdotool give. Sourced; the caller
# sets `work` (a scratch directory with icewm/ in it) and `here` (this directory), and declares
# `declare -A pid=()` for the processes it starts. `window` and `icon` are set by find_window
# and docked.

# ours PID: the process is alive and a child of this script. A child that ended long ago may
# have had its number handed to another process since: that one is never signalled.
ours() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }  # the fields after the command name: state, parent, ...
  set -- $stat
  [ "$1" != Z ] && [ "$2" = "$$" ]
}

# stop NAME [SECONDS] [SIGNAL]: ends one process that this script started and reaps it; true
# when it ended on the signal, false when it had to be killed.
stop() {
  local p=${pid[$1]:-} ended=1
  [ -n "$p" ] || return 0
  ! ours "$p" || kill "-${3:-TERM}" "$p" 2>/dev/null || true
  for _ in $(seq $((${2:-5} * 10))); do
    if ! ours "$p"; then
      ended=0
      break
    fi
    sleep 0.1
  done
  ! ours "$p" || kill -KILL "$p" 2>/dev/null || true
  wait "$p" 2>/dev/null || true
  unset "pid[$1]"
  return $ended
}

fail() { echo "FAIL: $*" >&2; exit 1; }

# need TOOL...: fails unless every tool is installed.
need() {
  local tool
  for tool; do
    command -v "$tool" >/dev/null || fail "missing $tool (scripts/deps.sh test installs it)"
  done
}

# new_work NAME: a fresh scratch directory as `work`, with room for a copy of the program, its
# configuration and runtime directories, and IceWM's preferences.
new_work() {
  work=$(mktemp -d "/tmp/varnok-$1-XXXXXX")
  mkdir -p "$work/app" "$work/config" "$work/runtime" "$work/icewm"
  chmod 700 "$work/runtime"
}

# grouped_jackd ARGS... &: jackd with ARGS, in the background (it takes the place of the
# background shell, and so has its pid; never call it in the foreground). jackd makes itself
# a session of its own as it starts, and with it the kernel's autogroup gives it a scheduling
# group of its own at the default weight; there, on 2 loaded cores, jackd failed now and then
# when a thread it started did not run within a second ("cannot start thread"). Started as the
# leader of a process group it cannot make a session, and stays in this script's group, 10 nice
# steps up where it may be (as root), as the tests' own servers do (SpawnServer).
grouped_jackd() {
  local up=()
  [ "$(id -u)" -ne 0 ] || up=(nice -n -10)
  exec "${up[@]}" perl -e 'setpgrp(0, 0); exec { "jackd" } "jackd", @ARGV or die "jackd: $!\n"' -- "$@"
}

# start_dummy_jack NAME: a JACK server of that name on the dummy driver as pid[jackd], made the
# default server of whatever this script starts next (the benchmarks run in a /dev/shm of
# their own, so the name is theirs).
start_dummy_jack() {
  export JACK_DEFAULT_SERVER=$1 JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1
  grouped_jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
  pid[jackd]=$!
  wait_for "$start_limit" jack_lsp >/dev/null 2>&1 || fail "jackd did not start: $(cat "$work/jackd.log")"
}

# How long a server, the program or a window may take to come up before the test fails: only a
# bound against a hang, polled every 0.1 s, so generous for a machine under heavy load (IceWM once
# took more than 10 s there).
start_limit=60

# wait_for SECONDS COMMAND...: polls every 0.1 s until COMMAND succeeds; false once SECONDS have
# passed. The bound is time, not a count of tries: a look that takes a second on a loaded
# machine (a D-Bus client, weston-debug) would stretch a count of tries tenfold, past the test's
# own timeout, where it ends without saying what it waited for.
wait_for() {
  local deadline=$((${EPOCHREALTIME//[!0-9]/} + $1 * 1000000))
  shift
  until "$@"; do
    [ "${EPOCHREALTIME//[!0-9]/}" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# ---- the desktop ----

# -noreset: an X server resets when its last client leaves, and a client that connects during
# the reset is turned away ("Can't open display"). Three clients opening and closing a display
# 300 times each were turned away 7 to 10 times without it, never with it. On a loaded machine
# IceWM, the first client of a new server, was once turned away with those words.
start_x() {
  Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  pid[xvfb]=$!
  wait_for "$start_limit" test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  export DISPLAY=:$(head -1 "$work/display")
  echo "display $DISPLAY"
}

start_icewm() {  # start_icewm 1|0: with or without the system tray
  sed "s/@TRAY@/$1/" "$here/icewm-preferences" >"$work/icewm/preferences"
  echo 'Theme="default/default.theme"' >"$work/icewm/theme"
  ICEWM_PRIVCFG=$work/icewm icewm >>"$work/icewm.log" 2>&1 &
  pid[icewm]=$!
  wait_for "$start_limit" icewm_up && taskbar_up || fail "IceWM did not come up: $(icewm_state)"
}

taskbar_up() { xwininfo -root -tree | grep -q '"TaskPane"'; }
# Up once its taskbar shows; a window manager that has ended ends the wait at once.
icewm_up() { taskbar_up || ! ours "${pid[icewm]}"; }
icewm_state() {
  if ours "${pid[icewm]}"; then
    echo "it runs ($(cat "/proc/${pid[icewm]}/wchan" 2>/dev/null)), but no taskbar on $DISPLAY;" \
      "the root's windows: $(xwininfo -root -children 2>&1 | tail -n +5 | head -20)"
  else
    echo "it has ended"
  fi
  echo "; its log: $(tail -20 "$work/icewm.log" 2>/dev/null)"
  echo "; Xvfb $(ours "${pid[xvfb]}" && echo runs || echo "has ended"), its log: $(tail -5 "$work/xvfb.log")"
}

# end_session STATUS: the last step of a script's exit trap, once its own processes have ended.
end_session() {
  stop icewm
  stop xvfb
  rm -rf "$work"
  exit "$1"
}

# ---- the program's window and icon ----

find_window() {
  local w
  window=
  # Qt's helper windows without a title of their own carry the program's name as well.
  for w in $(xdotool search --pid "${pid[program]}" --name '^Varnok MIDI Thru$' 2>/dev/null); do
    [ "$(xwininfo -id "$w" | awk '/Width/ {print $2}')" -gt 300 ] && window=$w
  done
  [ -n "$window" ]
}
map_state() { xwininfo -id "$window" | awk '/Map State/ {print $3}'; }
# Managed by the window manager, and so on the taskbar.
managed() { xprop -root _NET_CLIENT_LIST | grep -qi "$(printf '0x%x' "$window")"; }
# Our icon window inside IceWM's tray window; sets `icon`.
docked() {
  local tray
  tray=$(xwininfo -root -tree | awk '/"SystemTray"/ {print $1; exit}')
  [ -n "$tray" ] || return 1
  icon=$(xwininfo -id "$tray" -tree | awk '/"Varnok MIDI Thru"/ {print $1; exit}')
  [ -n "$icon" ] && xwininfo -id "$icon" | grep -q IsViewable
}
in_tray() { [ "$(map_state)" = IsUnMapped ] && ! managed && docked; }

# centre_of WINDOW: sets x and y to the window's centre on the screen.
centre_of() {
  eval "$(xwininfo -id "$1" | awk '/Absolute upper-left X/ {print "x=" $4}
    /Absolute upper-left Y/ {print "y=" $4} /Width/ {print "w=" $2} /Height/ {print "h=" $2}')"
  x=$((x + w / 2)) y=$((y + h / 2))
}
click_icon() {  # click_icon BUTTON [REPEAT]
  docked || fail "no icon to click"
  centre_of "$icon"
  # The pointer arrives from elsewhere, as a hand's does, and so the click comes some 0.2 s
  # later. A right-click on the spot where the pointer rested while the icon's menu was open,
  # about 0.25 s after a key closed that menu, opened no menu with Qt 6.8 on a loaded machine
  # (12 runs of 12, four at once); a click 0.3 s or more after it did. Which of the two Qt needs
  # is not known; arriving first, the menu opened every time.
  xdotool mousemove 500 300 sleep 0.1 mousemove "$x" "$y" sleep 0.1 click --repeat "${2:-1}" --delay 80 "$1"
}

# colour_count IMAGE COLOUR: how many pixels of IMAGE are close to COLOUR (#rrggbb).
colour_count() {
  convert "$1" -alpha off -fuzz 8% -fill black +opaque "$2" -fill white -opaque "$2" \
    -colorspace gray -format '%[fx:int(mean*w*h+0.5)]' info:
}
# window_has WINDOW COLOUR: some pixels of the window on screen are close to COLOUR.
window_has() {
  import -window "$1" "$work/grab.png" 2>/dev/null && [ "$(colour_count "$work/grab.png" "$2")" -gt 0 ]
}
