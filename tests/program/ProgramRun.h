#pragma once
// The real program as a user starts it, for the program tier: a copy of the built executable in
// a fresh directory of its own, so that its setup.ini is the one beside it; on Qt's offscreen
// platform or on none at all, without a display or a session bus, with a runtime, configuration
// and home directory of its own; on the test's JACK server or PipeWire daemon, which it finds
// through the environment the fixture set (JackServer.h). What it writes goes to a log beside it,
// for the tests to read and for the failure messages.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace varnok::test {

// How the program is started.
struct Launch {
  std::vector<std::string> args;  // after its name
  // Qt's offscreen platform, which the window needs here. Without it the program gets no
  // QT_QPA_PLATFORM at all; it never gets DISPLAY or WAYLAND_DISPLAY.
  bool offscreen = true;
};

class ProgramRun {
 public:
  // The directory, with the copy and `setup_ini` beside it; Start says when it could not be made.
  explicit ProgramRun(const std::string& setup_ini);
  // A later start beside `first`: the same copy, setup.ini and runtime directory, with a log of
  // its own, `name`.log. The directory stays `first`'s, which must outlive this one.
  ProgramRun(const ProgramRun& first, const std::string& name);
  // A program still running is ended as a session ends it (SIGTERM), and killed if it does not
  // end within 10 s: a killed one leaves a synchronous jackd waiting 10 client timeouts for its
  // cycles. The directory goes with the run that made it.
  ~ProgramRun();
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  // False, with the reason in Why(), when it could not be started.
  bool Start(const Launch& launch = {});
  // False once it has ended.
  bool Running();
  pid_t Pid() const { return pid_; }
  void Signal(int number);
  // True once it has ended, within `limit`.
  bool AwaitEnd(std::chrono::milliseconds limit);
  // Its exit status once it has exited; -1 while it runs or when a signal ended it.
  int ExitStatus() const;
  // For a failure message: how it stands or how it ended, and the end of what it wrote.
  std::string Why();

  // What it has written so far, stdout and stderr in one.
  std::string Said() const;

  // A file of its directory: "setup.ini", "runtime", ...
  std::filesystem::path Path(const std::string& name) const { return dir_ / name; }
  std::string SetupIni() const;
  void WriteSetupIni(const std::string& text) const;
  void RemoveSetupIni() const;
  // The tray's state as the program writes it down (TrayStateFile.h); empty before it has.
  std::string TrayState() const;

 private:
  std::filesystem::path dir_;
  bool owns_dir_ = true;
  std::filesystem::path log_;
  std::string failure_;
  pid_t pid_ = -1;
  int wait_status_ = 0;  // once ended
  bool ended_ = false;
};

}  // namespace varnok::test
