#pragma once
// The process of a private test server (jackd, pipewire), started by the fixture with fork and
// exec: ready once a JACK client of this process can connect, stopped with a signal.

#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnok::test {

// Starts argv[0] (found on PATH) with argv, the variables `environment` set for it alone. Its
// output goes to the test's stderr when `verbose_variable` is set, else to `log` (emptied first;
// /dev/null where `log` is empty), so that a failure can tell what the server said. It dies with
// the test program. Gives its pid, or -1 with the reason in `failure`.
// `nice` is added to its nice value where the system lets us (as root; else it is left as is).
// It leads a process group of its own, so that it cannot make a session (and so a scheduling
// group) of its own.
pid_t SpawnServer(const std::vector<std::string>& argv,
                  const std::vector<std::pair<std::string, std::string>>& environment,
                  const char* verbose_variable, const std::string& log, std::string& failure,
                  int nice = 0);

// Waits until a JACK client can open. False, with the reason in `failure`, when the process
// exits first (`program` names it, `package` says what to install when it could not be run) or
// takes no client in time (it is killed then): 20 s, and on past that for as long as the process
// keeps using the processor (a starved one is slow, a hung one uses none), at most 2 minutes.
// The failure ends with the process's state and the end of `log`.
bool AwaitJackClient(pid_t& pid, std::string_view program, std::string_view package,
                     const std::string& log, std::string& failure);

// The end of a server's `log`, as "; the end of LOG:\n...", for a failure message; empty where
// there is no log.
std::string LastWords(const std::string& log);

// Sends `signal` and waits for the process to end, then kills it; pid becomes -1. A SIGTERM gets
// a minute: a JACK server shutting down closes its clients and edits the metadata database as
// it does, and one killed in the middle of that leaves the database locked, so that the next
// server hangs at its start. Any other signal gets 2 s. A kill after the wait is told on stderr.
void StopProcess(pid_t& pid, int signal);

}  // namespace varnok::test
