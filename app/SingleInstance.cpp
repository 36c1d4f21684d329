#include "SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>

#include "CommandLine.h"
#include "Diagnostics.h"

namespace varnok {
namespace {

constexpr const char* kPrefix = "varnok-midi-thru-";
constexpr size_t kMaxLine = 4096;  // "activate", a blank and a token
// How long a later start waits for the running program: the first may be still starting up on
// a loaded machine, with its socket listening but its event loop not yet running.
constexpr auto kHandOverLimit = std::chrono::seconds(20);

bool PrivateDirectory(const std::filesystem::path& dir) {
  struct stat st = {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

bool TakeLock(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

sockaddr_un AddressOf(const std::filesystem::path& path) {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.native().size());  // checked by the caller
  return address;
}

UniqueFd Listen(const std::filesystem::path& path) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  ::unlink(path.c_str());  // a socket left by a program that ended: the lock is ours now
  const sockaddr_un address = AddressOf(path);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), 8) != 0)
    fd.reset();
  return fd;
}

// Sends `line` to the program listening at `path`; its answer without the line's end, or
// nothing when it did not answer.
std::optional<std::string> HandOver(const std::filesystem::path& path, const std::string& line,
                                    std::chrono::steady_clock::time_point deadline) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_un address = AddressOf(path);
  if (!fd || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return std::nullopt;
  if (::send(fd.get(), line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
    return std::nullopt;
  std::string answer;
  while (answer.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || answer.size() > kMaxLine) return std::nullopt;
    pollfd wait = {fd.get(), POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
    char bytes[64];
    const ssize_t got = ::recv(fd.get(), bytes, sizeof bytes, 0);
    if (got <= 0) return std::nullopt;  // the program ended before it answered
    answer.append(bytes, static_cast<size_t>(got));
  }
  return answer.substr(0, answer.find('\n'));
}

// "window PID" or "headless PID" into the claim; false for any other answer.
bool RunsElsewhere(const std::string& answer, InstanceClaim& claim) {
  for (const bool headless : {false, true}) {
    const std::string kind = headless ? "headless " : "window ";
    if (!answer.starts_with(kind)) continue;
    const std::string pid = answer.substr(kind.size());
    long value = 0;
    const auto [end, ec] = std::from_chars(pid.data(), pid.data() + pid.size(), value);
    if (ec != std::errc{} || end != pid.data() + pid.size() || value <= 0) return false;
    claim.outcome = InstanceClaim::kRunsElsewhere;
    claim.running_pid = value;
    claim.running_headless = headless;
    return true;
  }
  return false;
}

std::string ActivationToken() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"})
    if (const char* token = std::getenv(name); token && *token) return token;
  return {};
}

}  // namespace

std::string InstanceKey(const std::filesystem::path& settings) {
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(settings, ec);
  if (ec) canonical = std::filesystem::absolute(settings, ec).lexically_normal();
  // FNV-1a: the same for every build of the program, so an updated copy finds the running one.
  uint64_t hash = 0xcbf29ce484222325u;
  for (const unsigned char c : canonical.native()) {
    hash ^= c;
    hash *= 0x100000001b3u;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return hex;
}

std::filesystem::path InstanceDirectory(std::string* problem) {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    if (PrivateDirectory(runtime)) return runtime;
    *problem =
        std::string("XDG_RUNTIME_DIR ") + runtime + " is not a private directory of the user";
    return {};
  }
  const std::filesystem::path dir = "/tmp/varnok-midi-thru-" + std::to_string(::geteuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    *problem = "cannot make " + dir.string() + ": " + std::strerror(errno);
    return {};
  }
  if (PrivateDirectory(dir)) return dir;
  *problem = dir.string() + " is not a private directory of the user";
  return {};
}

InstanceClaim ClaimInstance(const std::filesystem::path& settings, InstanceRole role) {
  InstanceClaim claim;
  const std::filesystem::path dir = InstanceDirectory(&claim.problem);
  if (dir.empty()) return claim;
  const std::string name = kPrefix + InstanceKey(settings);
  const std::filesystem::path lock_path = dir / (name + ".lock");
  const std::filesystem::path socket_path = dir / (name + ".socket");
  if (socket_path.native().size() >= sizeof(sockaddr_un{}.sun_path)) {
    claim.problem = "the path " + socket_path.string() + " is too long for a socket";
    return claim;
  }
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) {
    claim.problem = "cannot open " + lock_path.string() + ": " + std::strerror(errno);
    return claim;
  }
  const std::string line =
      role == InstanceRole::kWindow ? "activate " + ActivationToken() + "\n" : "which\n";
  const auto deadline = std::chrono::steady_clock::now() + kHandOverLimit;
  // Either the lock is free (no program, or one that has just ended) or its holder answers on
  // the socket; in between, the holder is starting up or ending: look again shortly.
  while (std::chrono::steady_clock::now() < deadline) {
    if (TakeLock(lock.get())) {
      claim.listening = Listen(socket_path);
      if (!claim.listening) {
        claim.problem = "cannot listen on " + socket_path.string() + ": " + std::strerror(errno);
        return claim;
      }
      claim.outcome = InstanceClaim::kFirst;
      claim.lock = std::move(lock);
      return claim;
    }
    if (const auto answer = HandOver(socket_path, line, deadline)) {
      if (*answer == "ok") {
        claim.outcome = InstanceClaim::kHandedOver;
        return claim;
      }
      if (RunsElsewhere(*answer, claim)) return claim;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  claim.outcome = InstanceClaim::kNoAnswer;
  claim.problem = "the program that uses " + settings.string() + " does not answer";
  return claim;
}

std::string RunsElsewhereText(const InstanceClaim& claim, const std::filesystem::path& settings) {
  const std::string pid = std::to_string(claim.running_pid);
  if (claim.running_headless)
    return "the thru of " + settings.string() + " runs headless already (pid " + pid +
           "); stop it with 'kill " + pid +
           "', or 'systemctl --user stop varnok-midi-thru' where it runs as the service";
  return "the thru of " + settings.string() + " runs in the window of pid " + pid +
         "; close that program first (the window's or the tray's Close)";
}

std::optional<int> ClaimedEnd(const InstanceClaim& claim, const std::filesystem::path& settings) {
  switch (claim.outcome) {
    case InstanceClaim::kFirst:
      return std::nullopt;
    case InstanceClaim::kHandedOver:
      return 0;
    case InstanceClaim::kUnchecked:
      NoteFailure(claim.problem + "; not checking for a running copy");
      ReportFailures();
      return std::nullopt;
    case InstanceClaim::kNoAnswer:
      // A second program would write the same setup.ini as the one that does not answer.
      NoteFailure(claim.problem);
      ReportFailures();
      return 1;
    case InstanceClaim::kRunsElsewhere:  // headless, or a window asked by a headless start
      NoteFailure(RunsElsewhereText(claim, settings));
      ReportFailures();
      return kExitRunning;
  }
  return 1;
}

// A later start on the socket, until it has sent its line.
struct SingleInstance::Peer {
  UniqueFd fd;
  std::unique_ptr<QSocketNotifier> readable;
  std::string line;
};

SingleInstance::SingleInstance(InstanceClaim claim, Activate activate)
    : claim_(std::move(claim)), activate_(std::move(activate)) {
  if (claim_.outcome != InstanceClaim::kFirst) return;
  incoming_ = new QSocketNotifier(claim_.listening.get(), QSocketNotifier::Read, this);
  connect(incoming_, &QSocketNotifier::activated, this, &SingleInstance::Accept);
}

SingleInstance::~SingleInstance() = default;

void SingleInstance::Accept() {
  UniqueFd fd(::accept4(claim_.listening.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (!fd) return;
  ucred cred = {};
  socklen_t size = sizeof cred;
  // Another user may neither raise nor poke the window.
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || cred.uid != ::geteuid())
    return;
  auto* peer = new Peer{std::move(fd), nullptr, {}};
  peer->readable = std::make_unique<QSocketNotifier>(peer->fd.get(), QSocketNotifier::Read);
  connect(peer->readable.get(), &QSocketNotifier::activated, this, [this, peer] { Read(peer); });
}

void SingleInstance::Read(Peer* peer) {
  char bytes[256];
  const ssize_t got = ::recv(peer->fd.get(), bytes, sizeof bytes, 0);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (got > 0) peer->line.append(bytes, static_cast<size_t>(got));
  const size_t end = peer->line.find('\n');
  if (end == std::string::npos && got > 0 && peer->line.size() <= kMaxLine) return;
  // The peer ends here: deleted after its notifier's signal has returned.
  peer->readable->setEnabled(false);
  QMetaObject::invokeMethod(
      this, [peer] { delete peer; }, Qt::QueuedConnection);
  if (end == std::string::npos) return;  // gone before a whole line, or a line too long
  const std::string line = peer->line.substr(0, end);
  const bool activate = line == "activate" || line.starts_with("activate ");
  if (!activate && line != "which") return;
  if (!activate || !activate_) {
    const std::string answer =
        std::string(activate_ ? "window " : "headless ") + std::to_string(::getpid()) + "\n";
    (void)::send(peer->fd.get(), answer.data(), answer.size(), MSG_NOSIGNAL);
    return;
  }
  (void)::send(peer->fd.get(), "ok\n", 3, MSG_NOSIGNAL);
  activate_(QString::fromStdString(line.size() > 9 ? line.substr(9) : std::string()));
}

}  // namespace varnok
