#include "TrayResidence.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWindow>

#include "HintTracker.h"
#include "ProgramIcons.h"

namespace varnok {

TrayResidence::TrayResidence(QWidget& form, const RunningStateSignal& running, QAction& start,
                             QAction& about, HintTracker& hints)
    : QObject(&form),
      form_(form),
      running_(running),
      start_(start),
      about_(about),
      hints_(hints),
      menu_(std::make_unique<QMenu>()) {
  PopupMenu1 = menu_.get();
  PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  auto item = [this](const char* name, const QString& caption, const QString& hint) {
    QAction* action = PopupMenu1->addAction(caption);
    action->setObjectName(QString::fromLatin1(name));
    action->setStatusTip(hint);  // the status bar text while the item is highlighted
    return action;
  };
  mnSetup = item("mnSetup", QStringLiteral("&MIDI Setup"), QStringLiteral("Setup MIDI Ports"));
  mnStartStop = item("mnStartStop", QString(), QString());
  mnAbout = item("mnAbout", QStringLiteral("About..."), QString());
  mnExit = item("mnExit", QStringLiteral("&Close"), QStringLiteral("Close ") + kApplicationTitle);
  // The default item is drawn bold; the font says so for styles that do not mark it.
  PopupMenu1->setDefaultAction(mnSetup);
  QFont bold = mnSetup->font();
  bold.setBold(true);
  mnSetup->setFont(bold);

  connect(mnSetup, &QAction::triggered, this, &TrayResidence::mnSetupClick);
  connect(mnStartStop, &QAction::triggered, &start_, &QAction::trigger);
  connect(mnAbout, &QAction::triggered, this, &TrayResidence::mnAboutClick);
  connect(mnExit, &QAction::triggered, this, &TrayResidence::mnExitClick);
  // An item without a hint clears the status bar.
  connect(PopupMenu1, &QMenu::hovered, this,
          [this](QAction* action) { hints_.SetApplicationHint(action->statusTip()); });

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setSingleShot(true);
  Timer1->setInterval(kStartupMinimiseMs);
  connect(Timer1, &QTimer::timeout, this, &TrayResidence::Timer1Timer);

  tray_lost_.setSingleShot(true);
  tray_lost_.setInterval(kTrayGraceMs);
  connect(&tray_lost_, &QTimer::timeout, this, &TrayResidence::TrayLost);
  connect(&hosts_, &TrayHosts::changed, this, &TrayResidence::TraysChanged);

  connect(&running_, &RunningStateSignal::changed, this, &TrayResidence::ShowRunningState);
  ShowRunningState(running_.State());
}

TrayResidence::~TrayResidence() = default;

void TrayResidence::MakeIcon() {
  // Qt picks the icon's protocol when the first icon is made, once for the whole run (Qt 6.4
  // keeps its first answer): made when a tray is there, so that the answer is that tray.
  made_for_ = TrayHosts::ProtocolOfNewIcon();
  LMDTrayIcon1 = new QSystemTrayIcon(TrayIcon(look_), this);
  LMDTrayIcon1->setObjectName(QStringLiteral("LMDTrayIcon1"));
  LMDTrayIcon1->setToolTip(tooltip_);
  // A right-button press opens the menu; Qt does that itself once the menu is set.
  LMDTrayIcon1->setContextMenu(PopupMenu1);
  connect(LMDTrayIcon1, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) { IconActivated(reason); });
}

bool TrayResidence::TrayForIcon() const {
  return LMDTrayIcon1 ? hosts_.Has(made_for_) : hosts_.Any();
}

void TrayResidence::IconActivated(int reason) {
  // On an XEmbed tray the double-click is the gesture, and a single click and the middle button
  // do nothing. A StatusNotifierItem host sends Activate for a click (Qt's Trigger) and has no
  // double-click: there the click does what the double-click does elsewhere.
  const bool click_is_setup = made_for_ == TrayProtocol::kStatusNotifier;
  if (reason == QSystemTrayIcon::DoubleClick ||
      (reason == QSystemTrayIcon::Trigger && click_is_setup))
    LMDTrayIcon1DblClick();
}

bool TrayResidence::IconUp() const { return LMDTrayIcon1 && LMDTrayIcon1->isVisible(); }

TrayProtocol TrayResidence::IconProtocol() const {
  return IconUp() ? made_for_ : TrayProtocol::kNone;
}

void TrayResidence::Arm() {
  armed_ = true;
  QWindow* window = form_.windowHandle();
  if (!window || window->isExposed()) {
    Timer1->start();
    return;
  }
  timer_waits_for_exposure_ = true;
  window->installEventFilter(this);
}

bool TrayResidence::eventFilter(QObject* watched, QEvent* event) {
  if (timer_waits_for_exposure_ && event->type() == QEvent::Expose &&
      static_cast<QWindow*>(watched)->isExposed()) {
    timer_waits_for_exposure_ = false;
    watched->removeEventFilter(this);
    // Started here, before Qt paints in answer to the exposure: the minimise that the timer
    // asks for goes to the window system after the first frame.
    Timer1->start();
  }
  return QObject::eventFilter(watched, event);
}

namespace {
// Whether the window system tells the state of a minimised window (X11 does; Wayland does not).
bool MinimisedStateKnown() {
  return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}
}  // namespace

void TrayResidence::WindowStateChanged() {
  if (form_.isMinimized()) {
    minimised_ = true;
    // Queued: the window system is still delivering the minimise when this runs.
    if (armed_ && form_.isVisible())
      QMetaObject::invokeMethod(this, &TrayResidence::GoToTray, Qt::QueuedConnection);
  } else if (MinimisedStateKnown()) {
    minimised_ = false;  // restored
  }
}

void TrayResidence::WindowActivated() { minimised_ = false; }

void TrayResidence::ShowRunningState(RunState state) {
  const bool running = state == RunState::kRunning;
  mnStartStop->setText(running ? QStringLiteral("Stop MIDI Thru")
                               : QStringLiteral("Start MIDI Thru"));
  // Stored while the icon is down too; it shows when the icon next goes up.
  tooltip_ = running ? kTooltipRunning : kTooltipStopped;
  look_ = running ? IconLook::kProgram : waiting_ ? IconLook::kWaiting : IconLook::kStopped;
  if (LMDTrayIcon1) {
    LMDTrayIcon1->setToolTip(tooltip_);
    LMDTrayIcon1->setIcon(TrayIcon(look_));
  }
  Q_EMIT stateChanged();
}

void TrayResidence::ShowActivity(bool lit) {
  if (!running_.Running()) return;
  look_ = lit ? IconLook::kActivity : IconLook::kProgram;
  if (LMDTrayIcon1) LMDTrayIcon1->setIcon(TrayIcon(look_));
}

void TrayResidence::ShowWaiting(bool waiting) {
  waiting_ = waiting;
  ShowRunningState(running_.State());
}

void TrayResidence::GoToTray() {
  if (IconUp()) return;
  // Restored again before the queued call came, or nowhere to go: an ordinary minimise, with
  // the taskbar entry as the way back.
  if (!minimised_ || !form_.isVisible() || !TrayForIcon()) return;
  form_.hide();  // an unmapped window has no taskbar entry
  SetIconUp(true);
}

void TrayResidence::mnSetupClick() {
  if (form_.isHidden() || form_.isMinimized() || minimised_) {
    form_.setWindowState(form_.windowState() & ~Qt::WindowMinimized);
    form_.show();
  }
  minimised_ = false;
  SetIconUp(false);
  form_.raise();
  form_.activateWindow();
}

void TrayResidence::LMDTrayIcon1DblClick() { mnSetupClick(); }

void TrayResidence::mnAboutClick() { about_.trigger(); }

void TrayResidence::mnExitClick() { form_.close(); }

void TrayResidence::Timer1Timer() {
  Timer1->stop();
  // Minimised already (or in the tray): nothing happens.
  form_.setWindowState(form_.windowState() | Qt::WindowMinimized);
}

void TrayResidence::SetIconUp(bool up) {
  if (up == IconUp()) return;
  tray_lost_.stop();
  if (up && !LMDTrayIcon1) MakeIcon();
  if (LMDTrayIcon1) LMDTrayIcon1->setVisible(up);
  Q_EMIT stateChanged();
}

void TrayResidence::TraysChanged() {
  if (IconUp()) {
    // A tray host that restarts within the grace time gets the icon back from Qt.
    if (TrayForIcon())
      tray_lost_.stop();
    else if (!tray_lost_.isActive())
      tray_lost_.start();
    return;
  }
  // Minimised on the taskbar for want of a tray, and now there is one.
  if (armed_ && minimised_ && form_.isVisible() && TrayForIcon())
    QMetaObject::invokeMethod(this, &TrayResidence::GoToTray, Qt::QueuedConnection);
}

void TrayResidence::TrayLost() {
  if (!IconUp() || TrayForIcon()) return;
  // The window is hidden and its icon has nowhere to show: back to the taskbar, minimised,
  // until its kind of tray is back.
  SetIconUp(false);
  form_.showMinimized();
}

}  // namespace varnok
