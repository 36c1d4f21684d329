# What the sequencer scripts in the VM share (busybox sh): a bounded wait, and whether our input
# has any subscription.

# wait_for TENTHS COMMAND...: polls every 0.1 s; false once that many tenths have passed.
wait_for() {
  n=$1
  shift
  until "$@"; do
    n=$((n - 1))
    [ "$n" -gt 0 ] || return 1
    sleep 0.1
  done
}
limit=600

# Nothing is subscribed to our client's ports.
not_relaying() { ! aconnect -l | grep -A3 "'Varnok MIDI Thru'" | grep -q 'Connected'; }
