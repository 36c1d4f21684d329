/*
 * Mirrors the session's waiting state in a status bar label and the tray. The constructor builds
 * the label and applies the current state once; after that each stateChanged signal leads to Show,
 * which acts only when the state differs from the last one shown.
 */
#include "WaitingLabel.h"

#include <QLabel>
#include <QStatusBar>

#include "SessionLoop.h"
#include "TrayResidence.h"

namespace varnok {

WaitingLabel::WaitingLabel(QStatusBar& status, TrayResidence& tray, const ThruSession& session,
                           const SessionLoop& loop)
    : QObject(&status), tray_(tray), session_(session) {
  label_ = new QLabel(WaitingText());
  label_->setObjectName(QStringLiteral("lblWaiting"));
  label_->setToolTip(QStringLiteral(
      "MIDI Thru is meant to run: it was running when the program ended or when its MIDI "
      "server went away. It starts by itself as soon as the chosen MIDI In and MIDI Out ports "
      "are there."));
  // Hidden explicitly to match shown_ being false: Show returns early when nothing waits, so it
  // would not hide the label itself.
  label_->hide();
  status.insertPermanentWidget(0, label_);
  connect(&loop, &SessionLoop::stateChanged, this, &WaitingLabel::Show);
  Show();
}

WaitingLabel::~WaitingLabel() = default;

const QString& WaitingLabel::WaitingText() {
  static const QString text = QStringLiteral("Waiting for the MIDI ports");
  return text;
}

void WaitingLabel::Show() {
  const bool waiting = session_.Waiting();
  if (waiting == shown_) return;
  shown_ = waiting;
  label_->setVisible(waiting);
  tray_.ShowWaiting(waiting);
}

}  // namespace varnok
