#pragma once
// The realtime tier's watch over the relay path. While a thread is inside a relay entry (the
// marks of engine/RelayMark.h, on in this tier's copy of the engine), it counts
// - the allocations and locks the thread makes: malloc and its kin, operator new and delete,
//   the pthread mutex, condition, rwlock, spin lock and semaphore calls (interposed: this
//   program's own definitions of them take precedence over libc's and libstdc++'s);
// - the thread's system calls, by kind: a seccomp filter installed by the thread itself at its
//   first entry turns every system call into a SIGSYS, whose handler counts it and makes it.
// A call made inside one of the MIDI library's functions that the relay calls (also interposed,
// so that the watch knows when the thread is in one) is the platform's and counted under that
// function; any other is ours, and is kept with its stack.

#include <cstdint>
#include <string>

namespace varnok::test::watch {

// What the relay path may do besides the rule for every system, that no call of ours
// allocates, locks or makes a system call.
enum class Rule {
  kJack,  // nothing more: the platform's calls are reported
  kAlsa,  // the system calls of libasound's functions are one read at most per event read,
          // one write per event written, an ioctl per drop of pending input, and nothing else
};

// Readies the watch; once, before any relay path runs. False with a reason if it cannot watch.
bool Start(std::string& why);

// Forgets what was counted so far. No relay path may run meanwhile.
void Reset();

struct Verdict {
  std::string counts;    // what was counted, one line
  std::string failures;  // empty if the rule held; otherwise each call that broke it, with its stack
};
// What was counted since the last Reset, judged by the rule. Call once no relay path runs.
Verdict Judge(Rule rule);

}  // namespace varnok::test::watch
