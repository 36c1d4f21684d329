#pragma once
// The real program as a user starts it, for the program tier: a copy of the built executable in
// a fresh directory of its own, so that its setup.ini is the one beside it; on Qt's offscreen
// platform, without a session bus, with a runtime, configuration and home directory of its own;
// on the test's JACK server or PipeWire daemon, which it finds through the environment the
// fixture set (JackServer.h). What it writes goes to a log beside it, for the failure messages.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace varnok::test {

class ProgramRun {
 public:
  // The directory, with the copy and `setup_ini` beside it; Start says when it could not be made.
  explicit ProgramRun(const std::string& setup_ini);
  // A program still running is killed; the directory goes.
  ~ProgramRun();
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  // False, with the reason in Why(), when it could not be started.
  bool Start();
  // False once it has ended.
  bool Running();
  void Signal(int number);
  // True once it has ended, within `limit`.
  bool AwaitEnd(std::chrono::milliseconds limit);
  // Its exit status once it has exited; -1 while it runs or when a signal ended it.
  int ExitStatus() const;
  // For a failure message: how it stands or how it ended, and the end of what it wrote.
  std::string Why();

  std::string SetupIni() const;
  void RemoveSetupIni() const;
  // The tray's state as the program writes it down (TrayStateFile.h); empty before it has.
  std::string TrayState() const;

 private:
  std::filesystem::path dir_;
  std::string failure_;
  pid_t pid_ = -1;
  int wait_status_ = 0;  // once ended
  bool ended_ = false;
};

}  // namespace varnok::test
