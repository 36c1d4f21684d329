#pragma once
// How a run of the window's program ends. The window's close (its title bar, the tray's
// "&Close"), the signals that end a session or a service (SIGTERM, SIGHUP, SIGINT: a logout,
// `systemctl --user stop`, a closed terminal, Ctrl+C) and the session manager's quit all run the
// window's close sequence once, which saves setup.ini; then every event loop ends, those of open
// modal boxes too, and the program exits with the status the close sequence gave. The MIDI
// side's end after the save is bounded (ThruSession::End), so the program always ends.

#include <QObject>
#include <functional>

#include "SignalPipe.h"

namespace varnok {

// What ProgramEnd needs of the program it ends.
struct ProgramEnding {
  std::function<bool()> save;   // keeps the settings now, without asking; false when it could not
  std::function<void()> end;    // the close sequence with nobody to ask; nothing once it has run
  std::function<bool()> ended;  // the close sequence has run
};

class TForm1;

// The main window's close sequence as a program's end; the event loop ends, with the close's
// status, once the window has ended.
ProgramEnding WindowEnding(TForm1& form);

class ProgramEnd : public QObject {
  Q_OBJECT

 public:
  explicit ProgramEnd(ProgramEnding ending);
  ~ProgramEnd() override;  // the signals are handled as before again

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;  // the session manager's quit

 private:
  ProgramEnding ending_;
  SignalPipe signals_;
};

}  // namespace varnok
