#include "JackServer.h"

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace varnok::test {

namespace {

using namespace std::chrono_literals;

void Quiet(const char*) {}

constexpr int kPoolSize = 6;  // of the registry's 8 slots; the rest stay free for others

std::string PoolDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/varnok-jack-pool-" +
         std::to_string(::getuid());
}

// Takes the first free name of the pool, waiting a while when all are in use. The lock file
// stays open in this process and in the server it starts, so a name is never drawn twice while
// either lives.
bool DrawName(std::string& name, int& lock_fd, std::string& failure) {
  const std::string dir = PoolDirectory();
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    failure = "cannot make " + dir + ": " + std::strerror(errno);
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (std::chrono::steady_clock::now() < deadline) {
    for (int i = 0; i < kPoolSize; ++i) {
      const std::string candidate = "varnok-test-" + std::to_string(i);
      const std::string path = dir + "/" + candidate + ".lock";
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
      if (fd < 0) {
        failure = "cannot open " + path + ": " + std::strerror(errno);
        return false;
      }
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        name = candidate;
        lock_fd = fd;
        return true;
      }
      ::close(fd);
    }
    std::this_thread::sleep_for(100ms);
  }
  failure = "all " + std::to_string(kPoolSize) + " private JACK server names in " + dir +
            " stayed in use for 2 minutes";
  return false;
}

}  // namespace

JackServer::JackServer(int period_frames, int rate) : period_frames_(period_frames), rate_(rate) {
  jack_set_error_function(Quiet);
  jack_set_info_function(Quiet);
  if (!DrawName(name_, lock_fd_, failure_)) {
    std::fprintf(stderr, "test JACK server: %s\n", failure_.c_str());
    return;
  }
  setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
  setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
  if (!Start()) std::fprintf(stderr, "test JACK server %s: %s\n", name_.c_str(), failure_.c_str());
}

bool JackServer::Start() {
  if (lock_fd_ < 0) return false;
  if (Running()) return true;
  failure_.clear();
  const std::string period = std::to_string(period_frames_), srate = std::to_string(rate_);
  pid_ = fork();
  if (pid_ < 0) {
    failure_ = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  if (pid_ == 0) {
    // A test program that dies (a sanitizer report aborts it) takes its server with it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (!std::getenv("VARNOK_JACKD_VERBOSE")) {
      freopen("/dev/null", "w", stdout);
      freopen("/dev/null", "w", stderr);
    }
    execlp("jackd", "jackd", "--no-realtime", "--sync", "-t", "10000", "-n", name_.c_str(), "-d",
           "dummy", "-r", srate.c_str(), "-p", period.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Ready once a client can connect.
  for (int i = 0; i < 400; ++i) {
    jack_status_t st{};
    if (jack_client_t* c = jack_client_open("varnok-probe", JackNoStartServer, &st)) {
      jack_client_close(c);
      return true;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      failure_ = WIFEXITED(status) && WEXITSTATUS(status) == 127
                     ? "jackd could not be run (is jackd2 installed?)"
                     : "jackd exited at start with status " + std::to_string(status) +
                           " (set VARNOK_JACKD_VERBOSE=1 to see why)";
      return false;
    }
    std::this_thread::sleep_for(50ms);
  }
  Stop(SIGKILL);
  failure_ = "jackd took no client within 20 s";
  return false;
}

void JackServer::Stop(int signal) {
  if (pid_ <= 0) return;
  kill(pid_, signal);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

void JackServer::Kill() { Stop(SIGTERM); }
void JackServer::Crash() { Stop(SIGKILL); }

JackServer::~JackServer() {
  Kill();
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

}  // namespace varnok::test
