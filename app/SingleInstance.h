#pragma once
// One program per setup.ini. A start that would use the same settings file as a running
// program hands over to it instead: the running program brings its window up (its callback,
// the tray's "&MIDI Setup"), and the new start ends with status 0 before it touches the
// settings or the MIDI system. A copy with a setup.ini of its own runs on its own.
//
// The instance is named by the canonical path of its settings file (a hash of it). The running
// program holds an flock on <runtime dir>/varnok-midi-thru-<hash>.lock, which the kernel lets go
// when the process ends in any way, SIGKILL included, so no stale lock can keep a start out; it
// listens on <runtime dir>/varnok-midi-thru-<hash>.socket. The runtime directory is
// $XDG_RUNTIME_DIR, else a directory of the user's own under /tmp; either must belong to the
// user with mode 0700, and the program answers only peers of its own user (SO_PEERCRED).
//
// A later start of the window sends one line, "activate" and the activation token it was
// started with (XDG_ACTIVATION_TOKEN or DESKTOP_STARTUP_ID, for the window manager's focus
// rules), and waits for the program's "ok". A later headless start sends "which". The running
// program answers "ok" only when it brought its window up; otherwise it says what it is and
// its pid, "window PID" or "headless PID" (a headless program has no window to bring up), and
// the later start ends with a word of what runs. None of this needs a session bus.

#include <QObject>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "UniqueFd.h"

class QSocketNotifier;

namespace varnok {

// What a start is: the window, or the headless program.
enum class InstanceRole { kWindow, kHeadless };

struct InstanceClaim {
  enum Outcome {
    kFirst,          // this start is the settings file's program: go on
    kHandedOver,     // a running program took the start over: end with status 0
    kUnchecked,      // no way to tell (no usable runtime directory): go on, said on stderr
    kNoAnswer,       // a program holds the settings file but does not answer (stopped, hung)
    kRunsElsewhere,  // a program of the settings file runs and took nothing over (running_*)
  } outcome = kUnchecked;
  UniqueFd lock;                  // kFirst: held for the whole run
  UniqueFd listening;             // kFirst: the socket, bound and listening already
  std::string problem;            // kUnchecked, kNoAnswer: why
  long running_pid = 0;           // kRunsElsewhere: the running program
  bool running_headless = false;  // kRunsElsewhere: it has no window
};

// The key of a settings file: a hash of its canonical path, as 16 hex digits.
std::string InstanceKey(const std::filesystem::path& settings);
// Where the lock and the socket live; empty with `problem` set when there is no safe place.
std::filesystem::path InstanceDirectory(std::string* problem);

// Takes the instance, or hands this start over to the program that has it. Plain POSIX, so it
// runs before the application object exists.
InstanceClaim ClaimInstance(const std::filesystem::path& settings,
                            InstanceRole role = InstanceRole::kWindow);

// One line for a start that found its settings file's program running elsewhere: what runs,
// with its pid, and how to stop it.
std::string RunsElsewhereText(const InstanceClaim& claim, const std::filesystem::path& settings);

// The status a start ends with, by its claim, with why said on stderr; nothing where it goes on.
std::optional<int> ClaimedEnd(const InstanceClaim& claim, const std::filesystem::path& settings);

// The running program's side: answers later starts on the claimed socket.
class SingleInstance final : public QObject {
  Q_OBJECT

 public:
  using Activate = std::function<void(const QString& token)>;
  // `activate` brings the window up; null for a program without one (headless).
  SingleInstance(InstanceClaim claim, Activate activate);
  ~SingleInstance() override;

 private:
  struct Peer;
  void Accept();
  void Read(Peer* peer);

  InstanceClaim claim_;
  Activate activate_;
  QSocketNotifier* incoming_ = nullptr;
};

}  // namespace varnok
