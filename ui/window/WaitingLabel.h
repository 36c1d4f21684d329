#pragma once
// Shows a thru that waits to start by itself (ThruSession::Waiting: it ran when the program last
// ended, or its MIDI server went away under it): the status bar says so, and the tray icon takes
// its waiting look. When it starts, and what ends the waiting, is the session's.

#include <QObject>

class QLabel;
class QStatusBar;

namespace varnok {

class SessionLoop;
class ThruSession;
class TrayResidence;

class WaitingLabel final : public QObject {
  Q_OBJECT

 public:
  // Made at the first showing, once the session has its saved choices.
  WaitingLabel(QStatusBar& status, TrayResidence& tray, const ThruSession& session,
               const SessionLoop& loop);
  ~WaitingLabel() override;

  static const QString& WaitingText();  // shown in the status bar while waiting

 private:
  void Show();

  TrayResidence& tray_;
  const ThruSession& session_;
  QLabel* label_ = nullptr;  // owned by the status bar
  bool shown_ = false;
};

}  // namespace varnok
