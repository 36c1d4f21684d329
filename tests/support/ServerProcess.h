#pragma once
// The process of a private test server (jackd, pipewire), started by the fixture with fork and
// exec: ready once a JACK client of this process can connect, stopped with a signal.

#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnok::test {

// Starts argv[0] (found on PATH) with argv, the variables `environment` set for it alone, and its
// output sent to /dev/null unless `verbose_variable` is set. It dies with the test program.
// Gives its pid, or -1 with the reason in `failure`.
pid_t SpawnServer(const std::vector<std::string>& argv,
                  const std::vector<std::pair<std::string, std::string>>& environment,
                  const char* verbose_variable, std::string& failure);

// Waits until a JACK client can open. False, with the reason in `failure`, when the process
// exits first (`program` names it, `package` says what to install when it could not be run) or
// takes no client within 20 s (it is killed then).
bool AwaitJackClient(pid_t& pid, std::string_view program, std::string_view package,
                     std::string& failure);

// Sends `signal`, waits 2 s for the process to end, then kills it; pid becomes -1.
void StopProcess(pid_t& pid, int signal);

}  // namespace varnok::test
