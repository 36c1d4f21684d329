#pragma once
// The thru that comes back running. A program that ended with the thru running (setup.ini's
// [STATE] RUNNING) starts it again by itself once both saved ports are listed: at once when the
// first showing lists them, else the moment they appear (a device plugged in later, a bridge or
// a server that comes up late), and without an error box while they are missing. Meanwhile it
// waits: the status bar says so, and the tray icon takes its waiting look.
//
// The user's own choice ends the waiting: another port chosen in a list, or the Start/Stop
// control pressed (in the window or the tray). Closing while waiting keeps the thru to be
// resumed at the next start, as it was never stopped by the user.

#include <QObject>

class QLabel;

namespace varnok {

class DeviceWatch;
class TForm1;

class ResumeState final : public QObject {
  Q_OBJECT

 public:
  // Made at the first showing, after the lists were filled; `resume`: setup.ini said running.
  ResumeState(TForm1& form, DeviceWatch& watch, bool resume);
  ~ResumeState() override;

  bool Waiting() const { return waiting_; }

  static const QString& WaitingText();  // shown in the status bar while waiting

 private:
  void TryStart();
  void SetWaiting(bool waiting);

  TForm1& form_;
  DeviceWatch& watch_;
  QLabel* label_ = nullptr;  // owned by the status bar
  bool waiting_ = false;
};

}  // namespace varnok
