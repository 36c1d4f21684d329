#include "HintTracker.h"

#include <QApplication>
#include <QCursor>
#include <QHelpEvent>
#include <QStatusBar>
#include <QToolTip>
#include <QWidget>

namespace varnok {
namespace {

constexpr int kBackstopMs = 200;

const QWidget* Next(const QWidget* w) { return w->isWindow() ? nullptr : w->parentWidget(); }

}  // namespace

HintTracker::HintTracker(QWidget& window, QStatusBar& bar)
    : QObject(&window), window_(&window), bar_(&bar) {
  idle_.setSingleShot(true);
  idle_.setInterval(0);
  connect(&idle_, &QTimer::timeout, this, &HintTracker::Poll);
  backstop_.setInterval(kBackstopMs);
  connect(&backstop_, &QTimer::timeout, this, &HintTracker::Poll);
  // The application sees events of disabled controls too, which the controls themselves drop.
  qApp->installEventFilter(this);
}

HintTracker::~HintTracker() { qApp->removeEventFilter(this); }

Hint HintTracker::HintFor(const QWidget& control) {
  QString text;
  for (const QWidget* w = &control; w && text.isEmpty(); w = Next(w))
    text = w->property("hint").toString();
  bool show = false;
  for (const QWidget* w = &control; w; w = Next(w)) {
    const QVariant own = w->property("showHint");
    if (own.isValid()) {
      show = own.toBool();
      break;
    }
  }
  const qsizetype bar = text.indexOf(u'|');
  const QString short_part = bar < 0 ? text : text.left(bar);
  const QString long_part = bar < 0 ? text : text.mid(bar + 1);
  return {show ? short_part : QString(), long_part};
}

QWidget* HintTracker::ControlAt(const QPoint& global) const {
  if (!window_->isVisible() || window_->isMinimized()) return nullptr;
  const QWidget* top = QApplication::topLevelAt(global);
  // A tooltip is no window of its own for this purpose; any other window on top hides ours.
  if (top && top != window_ && top->windowType() != Qt::ToolTip) return nullptr;
  const QPoint local = window_->mapFromGlobal(global);
  if (!window_->rect().contains(local)) return nullptr;
  QWidget* child = window_->childAt(local);  // does not skip disabled children
  return child ? child : window_;
}

void HintTracker::Poll() {
  // While a popup menu is open, its highlighted item sets the hint (the tray menu's items).
  if (QApplication::activePopupWidget()) return;
  const QWidget* control = ControlAt(QCursor::pos());
  SetApplicationHint(control ? HintFor(*control).status : QString());
}

void HintTracker::SetApplicationHint(const QString& text) {
  if (text == hint_) return;
  hint_ = text;
  bar_->showMessage(hint_);
}

bool HintTracker::eventFilter(QObject* watched, QEvent* event) {
  // The backstop runs only while the pointer is in the window: elsewhere the hint is empty, and
  // an idle program is not woken for it.
  if (watched == window_) {
    if (event->type() == QEvent::Enter)
      backstop_.start();
    else if (event->type() == QEvent::Leave || event->type() == QEvent::Hide)
      backstop_.stop();
  }
  switch (event->type()) {
    case QEvent::MouseMove:
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::Hide:
    case QEvent::Show:
      if (!idle_.isActive()) idle_.start();
      break;
    case QEvent::ToolTip: {
      auto* widget = qobject_cast<QWidget*>(watched);
      if (!widget || widget->window() != window_) break;
      const auto* help = static_cast<QHelpEvent*>(event);
      QWidget* control = ControlAt(help->globalPos());
      const Hint hint = control ? HintFor(*control) : Hint{};
      if (hint.tooltip.isEmpty())
        QToolTip::hideText();
      else
        QToolTip::showText(help->globalPos(), hint.tooltip, control);
      return true;  // the window's tooltips come from the hints alone
    }
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace varnok
