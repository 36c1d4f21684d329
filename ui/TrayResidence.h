#pragma once
// The program's place in the notification area: the tray icon LMDTrayIcon1 with its menu
// PopupMenu1, and the one-shot start-up timer Timer1, all owned by the main window.
//
// Once the first showing has armed it, every minimise of the main window (Timer1, the window
// manager's button, the taskbar) ends in GoToTray: the window is hidden, which also takes its
// taskbar entry away, and the icon goes up. "&MIDI Setup" or a double-click on the icon brings
// the window back and takes the icon down. The tooltip and the Start/Stop item follow the
// window's running state, also while the icon is down.
//
// The program never hides itself where nobody can reach it. With no tray on the desktop, a
// minimise stays an ordinary minimise with its taskbar entry. If the tray goes away while the
// icon is up and does not come back within a few seconds, the window returns to the taskbar,
// minimised. A tray host that restarts gets the icon again from Qt, with its current tooltip.
//
// For the desktop tests only: when VARNOK_TEST_STATE_FILE names a file, the tooltip and whether
// the icon is up are written there at each change, as "tooltip=..." and "tray=up|down" lines.
// X11 gives no way to read a tray icon's tooltip text from outside.

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace varnok {

class TForm1;

inline const QString kTooltipStopped = QStringLiteral("Varnok MIDI Thru (stopped)");
inline const QString kTooltipRunning = QStringLiteral("Varnok MIDI Thru (running)");
inline constexpr int kStartupMinimiseMs = 1500;

class TrayResidence : public QObject {
  Q_OBJECT

 public:
  explicit TrayResidence(TForm1& form);
  ~TrayResidence() override;

  // The last steps of the first showing: from now on a minimise goes to the tray, and Timer1
  // starts.
  void Arm();
  // The main window's state changed (its changeEvent); a minimise goes on to GoToTray.
  void WindowStateChanged();

  // Handlers.
  void GoToTray();      // hide the window and put the icon up; nothing when it is up already
  void mnSetupClick();  // restore the window, take the icon down, bring the window to the front
  void mnExitClick();   // the window's own close; a failed save leaves everything as it was
  void mnAboutClick();
  void LMDTrayIcon1DblClick();
  void Timer1Timer();  // disable Timer1, then minimise the window

  bool IconUp() const;
  // While running, the icon flashes on activity: lit shows the activity look, else the running
  // one. Nothing while stopped.
  void ShowActivity(bool lit);

  // Whether the desktop has a tray; QSystemTrayIcon::isSystemTrayAvailable unless replaced
  // (the UI tests run where there is none).
  void SetTrayAvailability(std::function<bool()> available);
  // Polls, while the icon is up, that the tray is still there.
  QTimer& TrayWatch() { return tray_watch_; }
  static constexpr int kTrayWatchMs = 1000;
  static constexpr int kTrayMissingPolls = 5;  // then the window goes back to the taskbar

  QSystemTrayIcon* LMDTrayIcon1 = nullptr;
  QMenu* PopupMenu1 = nullptr;
  QAction* mnSetup = nullptr;
  QAction* mnStartStop = nullptr;
  QAction* mnAbout = nullptr;
  QAction* mnExit = nullptr;
  QTimer* Timer1 = nullptr;

 private:
  void ShowRunningState(int state);
  void SetIconUp(bool up);
  void CheckTrayStillThere();
  void ReportState() const;

  TForm1& form_;
  std::unique_ptr<QMenu> menu_;  // a top-level popup, so not a child of the window
  std::function<bool()> available_;
  QTimer tray_watch_;
  int missing_polls_ = 0;
  bool armed_ = false;  // the first showing has run: a minimise goes to the tray
};

}  // namespace varnok
