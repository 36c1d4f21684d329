#include "ServerProcess.h"

#include <jack/jack.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace varnok::test {

using namespace std::chrono_literals;

pid_t SpawnServer(const std::vector<std::string>& argv,
                  const std::vector<std::pair<std::string, std::string>>& environment,
                  const char* verbose_variable, const std::string& log, std::string& failure,
                  int nice) {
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
    // jackd makes itself a session of its own as it starts, and with a session the kernel's
    // autogroup makes it a scheduling group of its own: its nice value then weighs against its
    // own threads only. In such a group, at the default weight, jackd failed to start on 2
    // loaded cores, now and then, when a thread it started did not run within its second; in
    // the tests' group at nice -10 it has not. A process-group leader cannot make a session,
    // so started as one the server stays in the tests' group, where its nice counts.
    ::setpgid(0, 0);
    if (nice != 0) ::setpriority(PRIO_PROCESS, 0, ::getpriority(PRIO_PROCESS, 0) + nice);
    if (!std::getenv(verbose_variable)) {
      const int out = ::open(log.empty() ? "/dev/null" : log.c_str(),
                             O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (out >= 0) {
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
      }
    }
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

std::string LastWords(const std::string& log) {
  if (log.empty()) return "";
  std::ifstream in(log);
  std::stringstream all;
  all << in.rdbuf();
  std::string said = all.str();
  if (said.empty()) return "; it wrote nothing to " + log;
  if (said.size() > 2000) said = "..." + said.substr(said.size() - 2000);
  return "; the end of " + log + ":\n" + said;
}

namespace {

// The processor time the process has used (all its threads), in clock ticks; -1 when it is gone.
long long CpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return -1;
  const auto close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) stime = std::atoll(field.c_str());
  }
  return utime + stime;
}

// What a server that has not come up is doing: its state and where it waits.
std::string Situation(pid_t pid) {
  std::string state, wchan;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("State:", 0) == 0) state = line.substr(6);
  std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/wchan"), wchan);
  return "; it was" + state + (wchan.empty() || wchan == "0" ? "" : ", waiting in " + wchan);
}

}  // namespace

bool AwaitJackClient(pid_t& pid, std::string_view program, std::string_view package,
                     const std::string& log, std::string& failure) {
  const auto start = std::chrono::steady_clock::now();
  auto mark = start;  // when the process last showed progress past the first 20 s
  long long ticks = CpuTicks(pid);
  for (;;) {
    jack_status_t st{};
    if (jack_client_t* c = jack_client_open("varnok-probe", JackNoStartServer, &st)) {
      jack_client_close(c);
      return true;
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        failure = std::string(program) + " could not be run (is " + std::string(package) +
                  " installed?)";
      else if (WIFSIGNALED(status))
        failure = std::string(program) + " was ended at start by signal " +
                  std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")" +
                  LastWords(log);
      else
        failure = std::string(program) + " exited at start with status " +
                  std::to_string(WEXITSTATUS(status)) + LastWords(log);
      return false;
    }
    std::this_thread::sleep_for(50ms);
    const auto now = std::chrono::steady_clock::now();
    if (now - start < 20s) continue;
    if (now - mark >= 5s) {
      const long long used = CpuTicks(pid);
      if (used == ticks || now - start >= 120s) break;
      ticks = used;
      mark = now;
    }
  }
  const auto waited = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::steady_clock::now() - start);
  failure = std::string(program) + " took no client within " + std::to_string(waited.count()) +
            " s" + Situation(pid) + LastWords(log);
  StopProcess(pid, SIGKILL);
  return false;
}

void StopProcess(pid_t& pid, int signal) {
  if (pid <= 0) return;
  kill(pid, signal);
  const auto deadline = std::chrono::steady_clock::now() + (signal == SIGTERM ? 60s : 2s);
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
  if (signal != SIGKILL)
    std::fprintf(stderr, "test server %d did not end after signal %d; killed\n",
                 static_cast<int>(pid), signal);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

}  // namespace varnok::test
