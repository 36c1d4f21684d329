#pragma once
// Why something failed, for a user who sees only a box ("MIDI In port error!") or nothing. The
// engine notes a reason where a call fails (on the opening thread, the GUI thread or the ending
// thread, never on the relay path, which neither locks nor allocates), and the GUI thread (or the
// ending thread, which works for it) writes what was noted to stderr, one line a reason:
// ThruSession after each of its calls, SystemTable after a retry.
// A reason is written once: not again in the same report, nor in the next one that took it again
// (a retry that fails every second for the same reasons says them once).

#include <string>
#include <string_view>

namespace varnok {

// Any thread but the relay path's.
void NoteFailure(std::string reason);
// GUI thread, or the ending thread (THREADS.md): writes the reasons noted since the last call to
// stderr, as "varnok-midi-thru: REASON".
void ReportFailures();

// GUI thread: writes one line of what the program does now (the headless program's status),
// in the same form, after what was noted of failures.
void Say(std::string_view line);

}  // namespace varnok
