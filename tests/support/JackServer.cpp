#include "JackServer.h"

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "PipeWireServer.h"
#include "ServerProcess.h"
#include "UserDirectory.h"

namespace varnok::test {

namespace {

using namespace std::chrono_literals;

void Quiet(const char*) {}

constexpr int kPoolSize = 6;  // of the registry's 8 slots; the rest stay free for others

// Takes the first free name of the pool, waiting a while when all are in use. The lock file
// stays open in this process and in the server it starts, so a name is never drawn twice while
// either lives.
bool DrawName(const std::string& dir, std::string& name, int& lock_fd, std::string& failure) {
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

JackServer::JackServer(int period_frames, int rate, bool synchronous)
    : period_frames_(period_frames > 0 ? period_frames : 256),
      rate_(rate),
      synchronous_(synchronous) {
  jack_set_error_function(Quiet);
  jack_set_info_function(Quiet);
  dir_ = UserTestDirectory(failure_);
  if (dir_.empty() || !DrawName(dir_, name_, lock_fd_, failure_)) {
    std::fprintf(stderr, "test JACK server: %s\n", failure_.c_str());
    return;
  }
  setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
  setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
  if (PipeWireServer::LibjackIsPipeWire())
    pipewire_ = std::make_unique<PipeWireServer>(
        name_,
        PipeWireServer::Options{.quantum = period_frames > 0 ? period_frames : 1024, .rate = rate});
  else if (std::getenv("VARNOK_EXPECT_PIPEWIRE"))
    failure_ = std::string("PipeWire's libjack was expected, but this is libjack ") +
               jack_get_version_string() + " (is pipewire-jack installed?)";
  if (!Start())
    std::fprintf(stderr, "test %s server %s: %s\n", std::string(Kind()).c_str(), name_.c_str(),
                 Failure().c_str());
}

bool JackServer::Running() const { return pipewire_ ? pipewire_->Running() : pid_ > 0; }

const std::string& JackServer::Failure() const {
  return pipewire_ ? pipewire_->Failure() : failure_;
}

// jackd's output, beside the lock of its name in the pool.
std::string JackServer::LogPath() const { return dir_ + "/" + name_ + ".log"; }

std::string JackServer::LastWords() const {
  if (pipewire_) return varnok::test::LastWords(pipewire_->Log());
  return lock_fd_ < 0 ? "" : varnok::test::LastWords(LogPath());
}

bool JackServer::Start() {
  if (lock_fd_ < 0) return false;
  if (pipewire_) return pipewire_->Start();
  if (Running()) return true;
  if (std::getenv("VARNOK_EXPECT_PIPEWIRE")) return false;  // the wrong libjack: see Failure()
  failure_.clear();
  std::vector<std::string> command = {"jackd", "--no-realtime",
                                      "-t",    "10000",
                                      "-n",    name_,
                                      "-d",    "dummy",
                                      "-r",    std::to_string(rate_),
                                      "-p",    std::to_string(period_frames_)};
  if (synchronous_) command.insert(command.begin() + 2, "--sync");
  const std::string log = LogPath();
  // jackd gives each thread it starts about a second to run (JackPosixThread::StartSync), and
  // one that misses it fails the start, or leaves the server running without its message
  // thread until it crashes. On 2 cores beside busy loops and the other tiers, a new thread of
  // an ordinary process waited longer than that. A jackd of a real setup runs its threads in
  // real time (-R); this one, without, gets a larger share of the processor (and stays in the
  // tests' scheduling group for that to count: see SpawnServer).
  pid_ = SpawnServer(command, {}, "VARNOK_JACKD_VERBOSE", log, failure_, -10);
  if (pid_ < 0) return false;
  // Ready once a client can connect.
  return AwaitJackClient(pid_, "jackd", "jackd2", log, failure_);
}

void JackServer::Stop(int signal) {
  if (pipewire_) return pipewire_->Stop(signal);
  StopProcess(pid_, signal);
}

void JackServer::Signal(int signal) {
  if (pipewire_) return pipewire_->Signal(signal);
  if (pid_ > 0) ::kill(pid_, signal);
}

void JackServer::Freeze() { Signal(SIGSTOP); }
void JackServer::Thaw() { Signal(SIGCONT); }

void JackServer::Kill() { Stop(SIGTERM); }
void JackServer::Crash() { Stop(SIGKILL); }

JackServer::~JackServer() {
  Kill();
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

}  // namespace varnok::test
