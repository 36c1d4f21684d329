#include "TrayResidence.h"

#include <QAction>
#include <QMenu>
#include <QSaveFile>
#include <QSystemTrayIcon>

#include "HintTracker.h"
#include "MainUnit.h"
#include "ProgramIcons.h"

namespace varnok {

TrayResidence::TrayResidence(TForm1& form)
    : QObject(&form),
      form_(form),
      menu_(std::make_unique<QMenu>()),
      available_(&QSystemTrayIcon::isSystemTrayAvailable) {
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
  mnExit = item("mnExit", QStringLiteral("&Close"), QStringLiteral("Close Varnok MIDI Thru"));
  // The default item is drawn bold; the font says so for styles that do not mark it.
  PopupMenu1->setDefaultAction(mnSetup);
  QFont bold = mnSetup->font();
  bold.setBold(true);
  mnSetup->setFont(bold);

  connect(mnSetup, &QAction::triggered, this, &TrayResidence::mnSetupClick);
  connect(mnStartStop, &QAction::triggered, &form_, &TForm1::btnStartClick);
  connect(mnAbout, &QAction::triggered, this, &TrayResidence::mnAboutClick);
  connect(mnExit, &QAction::triggered, this, &TrayResidence::mnExitClick);
  // An item without a hint clears the status bar.
  connect(PopupMenu1, &QMenu::hovered, this,
          [this](QAction* action) { form_.Hints().SetApplicationHint(action->statusTip()); });

  LMDTrayIcon1 = new QSystemTrayIcon(form_.windowIcon(), this);
  LMDTrayIcon1->setObjectName(QStringLiteral("LMDTrayIcon1"));
  // A right-button press opens the menu; Qt does that itself once the menu is set.
  LMDTrayIcon1->setContextMenu(PopupMenu1);
  connect(LMDTrayIcon1, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            // A single click and the middle button do nothing.
            if (reason == QSystemTrayIcon::DoubleClick) LMDTrayIcon1DblClick();
          });

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setSingleShot(true);
  Timer1->setInterval(kStartupMinimiseMs);
  connect(Timer1, &QTimer::timeout, this, &TrayResidence::Timer1Timer);

  tray_watch_.setInterval(kTrayWatchMs);
  connect(&tray_watch_, &QTimer::timeout, this, &TrayResidence::CheckTrayStillThere);

  connect(&form_, &TForm1::runningStateChanged, this, &TrayResidence::ShowRunningState);
  ShowRunningState(form_.RunningState());
}

TrayResidence::~TrayResidence() = default;

void TrayResidence::SetTrayAvailability(std::function<bool()> available) {
  available_ = std::move(available);
}

bool TrayResidence::IconUp() const { return LMDTrayIcon1->isVisible(); }

void TrayResidence::Arm() {
  armed_ = true;
  Timer1->start();
}

void TrayResidence::WindowStateChanged() {
  // Queued: the window system is still delivering the minimise when this runs.
  if (armed_ && form_.isMinimized() && form_.isVisible())
    QMetaObject::invokeMethod(this, &TrayResidence::GoToTray, Qt::QueuedConnection);
}

void TrayResidence::ShowRunningState(int state) {
  const bool running = state == 1;
  mnStartStop->setText(running ? QStringLiteral("Stop MIDI Thru")
                               : QStringLiteral("Start MIDI Thru"));
  // Stored while the icon is down too; it shows when the icon next goes up.
  LMDTrayIcon1->setToolTip(running ? kTooltipRunning : kTooltipStopped);
  LMDTrayIcon1->setIcon(TrayIcon(running ? IconLook::kProgram : IconLook::kStopped));
  ReportState();
}

void TrayResidence::ShowActivity(bool lit) {
  if (form_.RunningState() != 1) return;
  LMDTrayIcon1->setIcon(TrayIcon(lit ? IconLook::kActivity : IconLook::kProgram));
}

void TrayResidence::GoToTray() {
  if (IconUp()) return;
  // Restored again before the queued call came, or nowhere to go: an ordinary minimise, with
  // the taskbar entry as the way back.
  if (!form_.isMinimized() || !form_.isVisible() || !available_()) return;
  form_.hide();  // an unmapped window has no taskbar entry
  SetIconUp(true);
}

void TrayResidence::mnSetupClick() {
  if (form_.isHidden() || form_.isMinimized()) {
    form_.setWindowState(form_.windowState() & ~Qt::WindowMinimized);
    form_.show();
  }
  SetIconUp(false);
  form_.raise();
  form_.activateWindow();
}

void TrayResidence::LMDTrayIcon1DblClick() { mnSetupClick(); }

void TrayResidence::mnAboutClick() { form_.lblAboutClick(); }

void TrayResidence::mnExitClick() { form_.close(); }

void TrayResidence::Timer1Timer() {
  Timer1->stop();
  // Minimised already (or in the tray): nothing happens.
  form_.setWindowState(form_.windowState() | Qt::WindowMinimized);
}

void TrayResidence::SetIconUp(bool up) {
  if (up == IconUp()) return;
  LMDTrayIcon1->setVisible(up);
  missing_polls_ = 0;
  if (up)
    tray_watch_.start();
  else
    tray_watch_.stop();
  ReportState();
}

void TrayResidence::CheckTrayStillThere() {
  if (available_()) {
    missing_polls_ = 0;
    return;
  }
  if (++missing_polls_ < kTrayMissingPolls) return;
  // The window is hidden and its icon has nowhere to show: back to the taskbar, minimised.
  SetIconUp(false);
  form_.showMinimized();
}

void TrayResidence::ReportState() const {
  static const QString path = qEnvironmentVariable("VARNOK_TEST_STATE_FILE");
  if (path.isEmpty()) return;
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return;
  const QString text =
      QStringLiteral("tooltip=%1\ntray=%2\n")
          .arg(LMDTrayIcon1->toolTip(), IconUp() ? QStringLiteral("up") : QStringLiteral("down"));
  file.write(text.toUtf8());
  file.commit();
}

}  // namespace varnok
