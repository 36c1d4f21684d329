/*
 * Paints two small status bar lamps and drives them from the relay's running totals. A timer
 * compares each reading with the one before: a rise in received or sent lights the matching lamp
 * until a deadline on a monotonic clock, and received messages also flash the tray icon. The timer
 * runs only while the thru runs and the window or the tray icon is showing, so start, stop and
 * window events all lead to one function that starts or stops it. The tooltip counts are
 * differences from a baseline moved at Start; the totals themselves are never reset here.
 */
#include "ActivityLights.h"

#include <QEvent>
#include <QPainter>
#include <QStatusBar>

#include "ThruSession.h"
#include "TrayResidence.h"

namespace varnok {

// ---- one light ----

ActivityLight::ActivityLight(const QString& caption, QWidget* parent)
    : QWidget(parent), caption_(caption) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Repaints only on a change, so Tick can call this at every poll without cost.
void ActivityLight::SetLit(bool lit) {
  if (lit == lit_) return;
  lit_ = lit;
  update();
}

namespace {

// Integer arithmetic rounds down: a font height of 17 gives 34 / 3 = 11 pixels.
int LampSize(const QFontMetrics& metrics) { return metrics.height() * 2 / 3; }
constexpr int kGap = 3;

}  // namespace

QSize ActivityLight::sizeHint() const {
  const QFontMetrics metrics = fontMetrics();
  return {LampSize(metrics) + kGap + metrics.horizontalAdvance(caption_) + kGap, metrics.height()};
}

void ActivityLight::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QFontMetrics metrics = fontMetrics();
  const int lamp = LampSize(metrics);
  // The half-pixel inset keeps the one-pixel outline inside the lamp's square: a lamp of 12 gives
  // an 11-wide ellipse from 0.5 to 11.5, and its pen covers 0 to 12.
  const QRectF bulb(0.5, (height() - lamp) / 2.0 + 0.5, lamp - 1, lamp - 1);
  painter.setPen(lit_ ? QColor(0x1d, 0x7a, 0x1d) : QColor(0x2e, 0x38, 0x2e));
  painter.setBrush(lit_ ? QColor(0x46, 0xee, 0x46) : QColor(0x4b, 0x5b, 0x4b));
  painter.drawEllipse(bulb);
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawText(QRect(lamp + kGap, 0, width() - lamp - kGap, height()),
                   Qt::AlignLeft | Qt::AlignVCenter, caption_);
}

// ---- the lights and their timer ----

ActivityLights::ActivityLights(QWidget& form, QStatusBar& bar, ThruSession& session,
                               const RunningStateSignal& running, TrayResidence& tray)
    : QObject(&form),
      form_(form),
      session_(session),
      running_(running),
      tray_(tray),
      in_(new ActivityLight(QStringLiteral("In"), &bar)),
      out_(new ActivityLight(QStringLiteral("Out"), &bar)) {
  in_->setObjectName(QStringLiteral("lightIn"));
  out_->setObjectName(QStringLiteral("lightOut"));
  // Permanent widgets sit at the right, and a hint shown in the bar leaves them in place.
  bar.addPermanentWidget(in_);
  bar.addPermanentWidget(out_);
  for (ActivityLight* light : {in_, out_}) light->setProperty("showHint", true);

  poll_.setInterval(kPollMs);
  connect(&poll_, &QTimer::timeout, this, &ActivityLights::Tick);
  clock_.start();
  connect(&running_, &RunningStateSignal::changed, this, &ActivityLights::RunningStateChanged);
  form_.installEventFilter(this);
  stopped_at_ = at_start_ = last_ = Read();
  // Called directly because ShowCounts would return early: the counts are still all zero, equal to
  // shown_.
  SetHints();
}

ActivityLights::Totals ActivityLights::Read() const {
  // Relaxed loads of counters that only the relay path writes.
  const RelayCounters::Outcomes o = session_.GetRelay().Counters().Read();
  // The order must match the fields of Totals: received, sent, dropped, refused, lost.
  return {o.Received(), o.sent, o.dropped, o.send_failed,
          session_.GetRelay().Counters().overruns.load(std::memory_order_relaxed)};
}

// With 10 received, 8 passed, 2 dropped and 1 lost, the text ends "2 dropped by the filter; input
// lost by the MIDI system once"; zero refusals and losses are left out.
QString ActivityLights::CountsText(const ActivityCounts& counts) {
  QString text = QStringLiteral("Since Start: %1 received, %2 passed, %3 dropped by the filter")
                     .arg(counts.received)
                     .arg(counts.passed)
                     .arg(counts.dropped);
  if (counts.refused > 0)
    text += QStringLiteral(", %1 refused by the MIDI output").arg(counts.refused);
  if (counts.lost > 0)
    text += counts.lost == 1
                ? QStringLiteral("; input lost by the MIDI system once")
                : QStringLiteral("; input lost by the MIDI system %1 times").arg(counts.lost);
  return text;
}

void ActivityLights::RunningStateChanged(RunState state) {
  if (state == RunState::kRunning) {
    // While stopped the input is closed and the relay counts nothing, so the counts at the last
    // Stop are those at this Start, on whichever system opened since (the relay is the
    // session's and outlives them).
    const Totals now = Read();
    // The baseline must move before ShowCounts, which subtracts it.
    at_start_ = stopped_at_;
    last_ = now;
    ShowCounts(now);
  } else {
    // A fresh reading takes in what came after the last tick, or while no timer ran, so the final
    // counts are complete.
    stopped_at_ = Read();
    ShowCounts(stopped_at_);
  }
  UpdatePolling();
}

bool ActivityLights::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
      // After the change has run its course: going to the tray hides the window first and
      // puts the icon up after.
      QMetaObject::invokeMethod(this, &ActivityLights::UpdatePolling, Qt::QueuedConnection);
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

bool ActivityLights::Watched() const {
  if (!running_.Running()) return false;
  const bool on_screen = form_.isVisible() && !form_.isMinimized();
  return on_screen || tray_.IconUp();
}

void ActivityLights::UpdatePolling() {
  const bool watched = Watched();
  // Makes repeated calls harmless: several queued window events restart nothing and keep lit lamps
  // as they are.
  if (watched == poll_.isActive()) return;
  if (watched) {
    // What arrived while nobody looked is counted, but lights nothing.
    last_ = Read();
    ShowCounts(last_);
    // Counts as a message just now, so polling begins at the fast rate even after a long pause.
    last_message_ = clock_.elapsed();
    poll_.start(kPollMs);
    return;
  }
  poll_.stop();
  // No further tick will come to put the lamps out, so it is done here.
  in_->SetLit(false);
  out_->SetLit(false);
  in_until_ = out_until_ = 0;
  tray_pending_ = false;
  SetTrayLit(false);
}

void ActivityLights::Tick() {
  // Also stops the timer when the tray icon has gone without a window event to tell of it.
  if (!Watched()) return UpdatePolling();
  const qint64 now = clock_.elapsed();
  const Totals totals = Read();
  const bool tray_up = tray_.IconUp();
  if (totals.received != last_.received) {
    in_until_ = now + kFlashMs;
    // Stays set over later ticks without messages, until a flash may begin.
    tray_pending_ = tray_up;
    last_message_ = now;
  }
  const int interval = now - last_message_ < kQuietAfterMs ? kPollMs : kQuietPollMs;
  // Applied in the same tick that sees a message, so after a slow poll the next tick comes 40 ms
  // later and the 80 ms flash ends on time.
  if (poll_.interval() != interval) poll_.setInterval(interval);
  if (totals.sent != last_.sent) out_until_ = now + kFlashMs;
  in_->SetLit(now < in_until_);
  out_->SetLit(now < out_until_);

  if (tray_lit_ && now >= tray_until_) SetTrayLit(false);
  // A flash begun at 1000 ends from 1150 on; a message at 1200 waits for the first tick at or
  // after 1400.
  if (tray_pending_ && now >= tray_next_) {
    tray_pending_ = false;
    tray_until_ = now + kTrayFlashMs;
    tray_next_ = now + kTrayFlashEveryMs;
    SetTrayLit(true);
  }
  ShowCounts(totals);
  last_ = totals;
}

void ActivityLights::ShowCounts(const Totals& now) {
  // Reads at_start_, so the same totals give other counts once Start has moved it.
  const ActivityCounts counts{now.received - at_start_.received, now.sent - at_start_.sent,
                              now.dropped - at_start_.dropped, now.refused - at_start_.refused,
                              now.lost - at_start_.lost};
  if (counts == shown_) return;
  shown_ = counts;
  SetHints();
}

void ActivityLights::SetHints() {
  // A tooltip and no status text: the status bar keeps showing the hints alone.
  const QString hint = CountsText(shown_) + u'|';
  for (ActivityLight* light : {in_, out_}) light->setProperty("hint", hint);
}

void ActivityLights::SetTrayLit(bool lit) {
  if (lit == tray_lit_) return;
  tray_lit_ = lit;
  tray_.ShowActivity(lit);
}

}  // namespace varnok
