#include "ResumeState.h"

#include <QLabel>
#include <QStatusBar>

#include "DeviceWatch.h"
#include "MainUnit.h"
#include "TrayResidence.h"

namespace varnok {

ResumeState::ResumeState(TForm1& form, DeviceWatch& watch, bool resume)
    : QObject(&form), form_(form), watch_(watch) {
  if (!resume) return;
  label_ = new QLabel(WaitingText());
  label_->setObjectName(QStringLiteral("lblWaiting"));
  label_->setToolTip(QStringLiteral(
      "MIDI Thru was running when the program ended. It starts by itself as soon as the saved "
      "MIDI In and MIDI Out ports are there."));
  label_->hide();
  form_.statusBar()->insertPermanentWidget(0, label_);

  connect(&watch_, &DeviceWatch::listsRebuilt, this, &ResumeState::TryStart);
  connect(&watch_, &DeviceWatch::portChosen, this, [this] { SetWaiting(false); });
  connect(&form_, &TForm1::startStopPressed, this, [this] { SetWaiting(false); });
  SetWaiting(true);
  // After the first showing has run to its end: a box of a failed Start then has its window.
  QMetaObject::invokeMethod(this, &ResumeState::TryStart, Qt::QueuedConnection);
}

ResumeState::~ResumeState() = default;

const QString& ResumeState::WaitingText() {
  static const QString text = QStringLiteral("Waiting for the MIDI ports");
  return text;
}

void ResumeState::TryStart() {
  if (!waiting_ || form_.RunningState() != RunState::kStopped || !watch_.ChosenPortsListed()) return;
  SetWaiting(false);  // first: the Start below is no choice of the user's
  form_.btnStartClick();
}

void ResumeState::SetWaiting(bool waiting) {
  if (waiting == waiting_) return;
  waiting_ = waiting;
  if (label_) label_->setVisible(waiting);
  form_.Tray().ShowWaiting(waiting);
}

}  // namespace varnok
