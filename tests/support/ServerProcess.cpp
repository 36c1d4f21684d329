#include "ServerProcess.h"

#include <jack/jack.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace varnok::test {

using namespace std::chrono_literals;

pid_t SpawnServer(const std::vector<std::string>& argv,
                  const std::vector<std::pair<std::string, std::string>>& environment,
                  const char* verbose_variable, std::string& failure) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    failure = std::string("fork: ") + std::strerror(errno);
    return -1;
  }
  if (pid == 0) {
    // A test program that dies (a sanitizer report aborts it) takes its server with it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    if (!std::getenv(verbose_variable)) {
      freopen("/dev/null", "w", stdout);
      freopen("/dev/null", "w", stderr);
    }
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

bool AwaitJackClient(pid_t& pid, std::string_view program, std::string_view package,
                     std::string& failure) {
  for (int i = 0; i < 400; ++i) {
    jack_status_t st{};
    if (jack_client_t* c = jack_client_open("varnok-probe", JackNoStartServer, &st)) {
      jack_client_close(c);
      return true;
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      failure =
          WIFEXITED(status) && WEXITSTATUS(status) == 127
              ? std::string(program) + " could not be run (is " + std::string(package) +
                    " installed?)"
              : std::string(program) + " exited at start with status " + std::to_string(status);
      return false;
    }
    std::this_thread::sleep_for(50ms);
  }
  StopProcess(pid, SIGKILL);
  failure = std::string(program) + " took no client within 20 s";
  return false;
}

void StopProcess(pid_t& pid, int signal) {
  if (pid <= 0) return;
  kill(pid, signal);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

}  // namespace varnok::test
