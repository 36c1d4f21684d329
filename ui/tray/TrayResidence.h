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
// The icon speaks the protocol of the tray it finds (TrayHosts): an XEmbed tray, where a
// double-click is "&MIDI Setup", or a StatusNotifierItem host, whose panels send one Activate
// for a click and never a double-click, so there the click is "&MIDI Setup".
//
// The program never hides itself where nobody can reach it. With no tray on the desktop, a
// minimise stays an ordinary minimise with its taskbar entry; a tray that comes up later (a
// panel that starts after the program) takes the minimised window at once. Qt keeps the protocol
// of the first icon for the whole run, so the icon is made when the first tray is seen, and from
// then on only a tray of that kind counts. If it goes away and does not come back within a few
// seconds, the window returns to the taskbar, minimised, until it is back. A tray host that
// restarts gets the icon again from Qt, with its current tooltip. Nothing here polls: the trays
// are watched by their events.
//
// stateChanged tells of a new tooltip and of the icon going up or down (TrayStateFile.h writes
// it down for the desktop tests).

#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>

#include "IconLooks.h"
#include "ProductTexts.h"
#include "RunningState.h"
#include "TrayHosts.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace varnok {

class HintTracker;

// What the tray shows, as one value: for whatever follows it from outside the window.
struct TrayState {
  QString tooltip;
  bool icon_up = false;
  TrayProtocol protocol = TrayProtocol::kNone;
  IconLook look = IconLook::kStopped;
};

inline const QString kTooltipStopped = kApplicationTitle + QStringLiteral(" (stopped)");
inline const QString kTooltipRunning = kApplicationTitle + QStringLiteral(" (running)");
inline constexpr int kStartupMinimiseMs = 1500;

class TrayResidence : public QObject {
  Q_OBJECT

 public:
  // For the main window `form`, which owns it: the menu's Start/Stop and About items trigger
  // the window's `start` and `about`, and the items' hints go to `hints`.
  TrayResidence(QWidget& form, const RunningStateSignal& running, QAction& start, QAction& about,
                HintTracker& hints);
  ~TrayResidence() override;

  // The last steps of the first showing: from now on a minimise goes to the tray, and Timer1
  // starts once the window is on screen (at once if it is already).
  void Arm();
  // The main window's state changed (its changeEvent); a minimise goes on to GoToTray.
  void WindowStateChanged();
  // The main window became the active window (its changeEvent): it is on screen again.
  void WindowActivated();

  // Handlers.
  void GoToTray();      // hide the window and put the icon up; nothing when it is up already
  void mnSetupClick();  // restore the window, take the icon down, bring the window to the front
  void mnExitClick();   // the window's own close; a failed save leaves everything as it was
  void mnAboutClick();
  void LMDTrayIcon1DblClick();
  void Timer1Timer();  // disable Timer1, then minimise the window

  bool IconUp() const;
  TrayProtocol IconProtocol() const;                   // kNone while the icon is down
  const QString& Tooltip() const { return tooltip_; }  // also while the icon is down
  IconLook Look() const { return look_; }              // also while the icon is down
  TrayState State() const { return {tooltip_, IconUp(), IconProtocol(), look_}; }

 Q_SIGNALS:
  void stateChanged();

 public:
  // While running, the icon flashes on activity: lit shows the activity look, else the running
  // one. Nothing while stopped.
  void ShowActivity(bool lit);
  // While stopped, the thru waits to start by itself (WaitingLabel): the icon takes its waiting
  // look.
  void ShowWaiting(bool waiting);

  TrayHosts& Hosts() { return hosts_; }
  // Runs while the tray the icon is on is missing; when it fires, the window goes back to the
  // taskbar.
  QTimer& TrayLostTimer() { return tray_lost_; }
  static constexpr int kTrayGraceMs = 5000;

  // Made when the icon first goes up; null before.
  QSystemTrayIcon* LMDTrayIcon1 = nullptr;
  QMenu* PopupMenu1 = nullptr;
  QAction* mnSetup = nullptr;
  QAction* mnStartStop = nullptr;
  QAction* mnAbout = nullptr;
  QAction* mnExit = nullptr;
  QTimer* Timer1 = nullptr;

 private:
  void ShowRunningState(RunState state);
  void MakeIcon();
  bool TrayForIcon() const;  // a tray of the icon's kind, or of any kind before it is made
  void IconActivated(int reason);
  void SetIconUp(bool up);
  void TraysChanged();
  void TrayLost();
  bool eventFilter(QObject* watched, QEvent* event) override;

  QWidget& form_;
  const RunningStateSignal& running_;
  QAction& start_;
  QAction& about_;
  HintTracker& hints_;
  std::unique_ptr<QMenu> menu_;  // a top-level popup, so not a child of the window
  TrayHosts hosts_;
  QString tooltip_;
  IconLook look_ = IconLook::kStopped;  // also while the icon is down
  bool waiting_ = false;
  TrayProtocol made_for_ = TrayProtocol::kNone;  // the protocol LMDTrayIcon1 speaks
  QTimer tray_lost_;
  bool armed_ = false;  // the first showing has run: a minimise goes to the tray
  // Timer1 waits for the window's first exposure: a compositor ignores a minimise asked for
  // before the window's first frame is mapped (weston does), which a loaded machine can delay
  // past the 1.5 s, and the window would then stay on screen.
  bool timer_waits_for_exposure_ = false;
  // The window was minimised and has not been on screen since. Kept here, since a Wayland
  // compositor never tells a client whether its window is minimised: Qt reports it restored
  // right after the request, so isMinimized() there cannot say whether a tray that comes up
  // later should take the window.
  bool minimised_ = false;
};

}  // namespace varnok
