#pragma once
// How a run of the program ends. The window's close (its title bar, the tray's "&Close"), the
// signals that end a session or a service (SIGTERM, SIGHUP, SIGINT: a logout, `systemctl --user
// stop`, a closed terminal, Ctrl+C) and the session manager's quit all run the window's close
// sequence once, which saves setup.ini and then ends the MIDI side within a bound (a system that
// does not let go in time ends the process there, with the same status); then every event loop
// ends, those of open modal boxes too, and the program exits with the status the close sequence
// gave.
//
// A signal reaches the event loop through a pipe: the handler only writes the signal's number
// to it, and a socket notifier on the other end runs the close in the loop.

#include <QObject>
#include <csignal>
#include <memory>

class QSocketNotifier;

namespace varnok {

class TForm1;

class ProgramEnd : public QObject {
  Q_OBJECT

 public:
  explicit ProgramEnd(TForm1& form);
  ~ProgramEnd() override;  // the signals are handled as before again
  ProgramEnd(const ProgramEnd&) = delete;
  ProgramEnd& operator=(const ProgramEnd&) = delete;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;  // the session manager's quit

 private:
  void SignalArrived();

  TForm1& form_;
  int pipe_[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> notifier_;
  struct sigaction previous_[3] = {};
};

}  // namespace varnok
