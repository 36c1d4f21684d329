#include "JackServer.h"

#include <jack/jack.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace varnok::test {

namespace {
void Quiet(const char*) {}
}  // namespace

JackServer::JackServer(int period_frames, int rate) {
  static int counter = 0;
  name_ = "varnok-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
  setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
  jack_set_error_function(Quiet);
  jack_set_info_function(Quiet);
  const std::string period = std::to_string(period_frames), srate = std::to_string(rate);
  pid_ = fork();
  if (pid_ == 0) {
    // A test program that dies (a sanitizer report aborts it) takes its server with it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (!std::getenv("VARNOK_JACKD_VERBOSE")) {
      freopen("/dev/null", "w", stdout);
      freopen("/dev/null", "w", stderr);
    }
    execlp("jackd", "jackd", "--no-realtime", "--sync", "-t", "10000", "-n", name_.c_str(), "-d", "dummy", "-r",
           srate.c_str(), "-p", period.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Ready once a client can connect.
  for (int i = 0; i < 200; ++i) {
    jack_status_t st{};
    if (jack_client_t* c = jack_client_open("varnok-probe", JackNoStartServer, &st)) {
      jack_client_close(c);
      return;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  Kill();
}

void JackServer::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

JackServer::~JackServer() { Kill(); }

}  // namespace varnok::test
