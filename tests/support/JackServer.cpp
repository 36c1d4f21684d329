#include "JackServer.h"

#include <jack/jack.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "PipeWireServer.h"

namespace varnok::test {

namespace {
void Quiet(const char*) {}
}  // namespace

JackServer::JackServer(int period_frames, int rate) : period_frames_(period_frames), rate_(rate) {
  static int counter = 0;
  name_ = "varnok-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  jack_set_error_function(Quiet);
  jack_set_info_function(Quiet);
  if (PipeWireServer::LibjackIsPipeWire())
    pipewire_ = std::make_unique<PipeWireServer>(
        name_, PipeWireServer::Options{.quantum = period_frames, .rate = rate});
  else if (std::getenv("VARNOK_EXPECT_PIPEWIRE"))
    failure_ = std::string("PipeWire's libjack was expected, but this is libjack ") +
               jack_get_version_string() + " (is pipewire-jack installed?)";
  setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
  setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
  if (!Start())
    std::fprintf(stderr, "test %s server %s: %s\n", std::string(Kind()).c_str(), name_.c_str(),
                 Failure().c_str());
}

bool JackServer::Running() const { return pipewire_ ? pipewire_->Running() : pid_ > 0; }

const std::string& JackServer::Failure() const {
  return pipewire_ ? pipewire_->Failure() : failure_;
}

bool JackServer::Start() {
  if (pipewire_) return pipewire_->Start();
  if (Running()) return true;
  if (std::getenv("VARNOK_EXPECT_PIPEWIRE")) return false;  // the wrong libjack: see Failure()
  failure_.clear();
  const std::string period = std::to_string(period_frames_), srate = std::to_string(rate_);
  pid_ = fork();
  if (pid_ < 0) {
    failure_ = "fork failed";
    return false;
  }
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
      return true;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      failure_ = "jackd exited at start with status " + std::to_string(status);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  Stop(SIGKILL);
  failure_ = "jackd took no client within 10 s";
  return false;
}

void JackServer::Stop(int signal) {
  if (pipewire_) return pipewire_->Stop(signal);
  if (pid_ <= 0) return;
  kill(pid_, signal);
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

void JackServer::Kill() { Stop(SIGTERM); }
void JackServer::Crash() { Stop(SIGKILL); }

JackServer::~JackServer() { Kill(); }

}  // namespace varnok::test
