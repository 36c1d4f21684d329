/*
 * Runs a copy of the program as a child process in a temporary directory and reports how it fares.
 * The constructor lays out the directory, then Start forks and executes the copy in an environment
 * built for it; both leave a reason in failure_ when a step fails. Running notices the child's
 * end, reaps it and keeps the wait status that ExitStatus and Why decode. What the program says
 * and saves is read back from files in that directory.
 */
#include "ProgramRun.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include "ProductInfo.h"
#include "ServerProcess.h"

extern char** environ;

namespace varnok::test {

namespace {

using namespace std::chrono_literals;

std::string ReadAll(const std::filesystem::path& path) {
  // A file that is not there reads as an empty string, not as an error.
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The test's environment, as the JACK or PipeWire fixture left it, with the program's own
// directories in place of the test's, and a display platform only where `offscreen` asks for
// Qt's: nothing of a desktop's display reaches it.
std::vector<std::string> ProgramEnvironment(const std::filesystem::path& dir, bool offscreen) {
  std::vector<std::pair<std::string, std::string>> own = {
      {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
      {"XDG_RUNTIME_DIR", (dir / "runtime").string()},
      {"XDG_CONFIG_HOME", (dir / "config").string()},
      {"HOME", (dir / "home").string()},
      {"VARNOK_TEST_STATE_FILE", (dir / "tray-state").string()},
  };
  if (offscreen) own.emplace_back("QT_QPA_PLATFORM", "offscreen");
  const std::vector<std::string_view> dropped = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"};
  std::vector<std::string> variables;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    // Names are compared whole, up to the `=`. Replaced ones are left out before the new ones are
    // appended, so the test's HOME does not stand beside the one under `dir`.
    const std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = std::find(dropped.begin(), dropped.end(), name) != dropped.end();
    for (const auto& [own_name, value] : own) replaced = replaced || name == own_name;
    if (!replaced) variables.emplace_back(entry);
  }
  for (const auto& [name, value] : own) variables.push_back(name + "=" + value);
  return variables;
}

}  // namespace

ProgramRun::ProgramRun(const std::string& setup_ini) {
  std::string pattern = (std::filesystem::temp_directory_path() / "varnok-program-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in `pattern`. On failure dir_ stays empty, which
  // tells the destructor that there is nothing to remove.
  if (!::mkdtemp(pattern.data())) {
    failure_ = std::string("cannot make a directory for the program: ") + std::strerror(errno);
    return;
  }
  dir_ = pattern;
  std::error_code error;
  for (const char* sub : {"runtime", "config", "home"})
    if (!std::filesystem::create_directory(dir_ / sub, error)) break;
  // Each step runs only while `error` is clear, since a later success would clear it and hide the
  // first failure.
  if (!error)
    std::filesystem::permissions(dir_ / "runtime", std::filesystem::perms::owner_all, error);
  if (!error) std::filesystem::copy_file(VARNOK_PROGRAM, dir_ / kProgramName, error);
  if (error) {
    failure_ = "cannot lay out " + dir_.string() + " with a copy of " VARNOK_PROGRAM ": " +
               error.message();
    return;
  }
  log_ = dir_ / "program.log";
  WriteSetupIni(setup_ini);
}

ProgramRun::ProgramRun(const ProgramRun& first, const std::string& name)
    : dir_(first.dir_), owns_dir_(false), log_(first.dir_ / (name + ".log")),
      failure_(first.dir_.empty() ? first.failure_ : "") {}

ProgramRun::~ProgramRun() {
  // For a program never started or already ended, no signal goes out and AwaitEnd returns true at
  // once. So the kill below is never reached with a pid_ of -1, which would address every process
  // the test may signal.
  Signal(SIGTERM);
  if (!AwaitEnd(10s)) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (dir_.empty() || !owns_dir_) return;
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

bool ProgramRun::Start(const Launch& launch) {
  if (!failure_.empty()) return false;
  std::string program = (dir_ / kProgramName).string();
  const std::string log = log_.string();
  // Made before the fork: the child of a process with threads (libjack's) may only exec.
  std::vector<std::string> environment = ProgramEnvironment(dir_, launch.offscreen);
  std::vector<char*> envp;
  for (auto& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = launch.args;
  std::vector<char*> argv = {program.data()};
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The copies dup2 makes do not carry the close-on-exec flag, so the program keeps its standard
  // streams but not the descriptors opened here.
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (out < 0 || in < 0) {
    failure_ = "cannot open " + log + " or /dev/null: " + std::strerror(errno);
    if (out >= 0) ::close(out);
    if (in >= 0) ::close(in);
    return false;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // a test that dies takes the program with it
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  // Kept before the closes, which may overwrite errno.
  const int fork_error = errno;
  ::close(out);
  ::close(in);
  if (pid_ < 0) {
    failure_ = std::string("fork: ") + std::strerror(fork_error);
    return false;
  }
  // Only the fork is known to have worked; a failed execve shows later, as exit status 127.
  return true;
}

bool ProgramRun::Running() {
  if (pid_ <= 0 || ended_) return false;
  // A child can be reaped only once, so ended_ keeps later calls from waiting again. From then on
  // wait_status_ holds its result.
  if (::waitpid(pid_, &wait_status_, WNOHANG) == pid_) ended_ = true;
  return !ended_;
}

void ProgramRun::Signal(int number) {
  // Running comes first because a reaped pid may already belong to another process.
  if (Running()) ::kill(pid_, number);
}

bool ProgramRun::AwaitEnd(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (Running()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

int ProgramRun::ExitStatus() const {
  // Does not poll: Running or AwaitEnd must have seen the end before, or this gives -1.
  return ended_ && WIFEXITED(wait_status_) ? WEXITSTATUS(wait_status_) : -1;
}

std::string ProgramRun::Why() {
  if (pid_ <= 0) return "the program was not started: " + failure_;
  const std::string said = LastWords(log_.string());
  if (Running()) return "the program runs (pid " + std::to_string(pid_) + ")" + said;
  if (WIFEXITED(wait_status_) && WEXITSTATUS(wait_status_) == 127)
    return "the program could not be run from " + dir_.string() + said;
  if (WIFSIGNALED(wait_status_))
    return "the program was ended by signal " + std::to_string(WTERMSIG(wait_status_)) + " (" +
           strsignal(WTERMSIG(wait_status_)) + ")" + said;
  return "the program exited with status " + std::to_string(WEXITSTATUS(wait_status_)) + said;
}

std::string ProgramRun::Said() const { return ReadAll(log_); }

std::string ProgramRun::SetupIni() const { return ReadAll(dir_ / "setup.ini"); }

void ProgramRun::WriteSetupIni(const std::string& text) const {
  // The temporary stream closes at the end of the statement, so the text is handed to the file
  // before a Start that follows.
  std::ofstream(dir_ / "setup.ini", std::ios::trunc) << text;
}

void ProgramRun::RemoveSetupIni() const {
  std::error_code ignored;
  std::filesystem::remove(dir_ / "setup.ini", ignored);
}

std::string ProgramRun::TrayState() const { return ReadAll(dir_ / "tray-state"); }

}  // namespace varnok::test
