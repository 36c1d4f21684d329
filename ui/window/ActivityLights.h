#pragma once
// The In and Out lights at the right of the status bar, and the counts since Start behind them.
// "In" flashes when a message arrives from the chosen input, "Out" when one leaves for the
// output; a flash lasts kFlashMs and a steady stream keeps it lit. Their tooltips give the
// counts since Start: received, passed, dropped by the filter, and what the MIDI system refused
// or lost, where there was any (a full output, a message the server would not take, an input
// that overflowed). While the thru runs in the tray,
// its icon flashes on arriving messages too, at most a few times a second.
//
// The relay path only bumps its relaxed counters. The GUI thread reads them on a timer that
// runs only while the thru is running and something shows them: the window on screen, or the
// tray icon up. A stopped program, or a running one that shows neither, is never woken by it.
// After a second without a message the timer slows down, so a running thru with nothing to
// relay wakes up a few times a second only; the first message then shows a little later.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QWidget>
#include <cstdint>

#include "RunningState.h"

class QStatusBar;

namespace varnok {

class ThruSession;
class TrayResidence;

// One light with its caption.
class ActivityLight final : public QWidget {
 public:
  ActivityLight(const QString& caption, QWidget* parent);
  bool Lit() const { return lit_; }
  void SetLit(bool lit);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString caption_;
  bool lit_ = false;
};

struct ActivityCounts {
  uint64_t received = 0;
  uint64_t passed = 0;   // handed to the output
  uint64_t dropped = 0;  // by the filter; Active Sensing too, which is never passed on
  uint64_t refused = 0;  // by the output: a full buffer, a message the server refused
  uint64_t lost = 0;     // input the MIDI system reported lost (an overflowing queue)
  bool operator==(const ActivityCounts&) const = default;
};

class ActivityLights final : public QObject {
  Q_OBJECT

 public:
  // Puts the lights into the window's status bar, to the right of the hint text. They show the
  // counts of the session's relay while `running`, when `form` (the main window, which owns
  // them) is on screen or the tray icon is up, whose flashes they drive.
  ActivityLights(QWidget& form, QStatusBar& bar, ThruSession& session,
                 const RunningStateSignal& running, TrayResidence& tray);

  ActivityLight& InLight() { return *in_; }
  ActivityLight& OutLight() { return *out_; }
  // Since the last Start; after Stop, those of the run that ended.
  const ActivityCounts& SinceStart() const { return shown_; }
  // The text of both lights' tooltips.
  static QString CountsText(const ActivityCounts& counts);

  const QTimer& Poll() const { return poll_; }
  static constexpr int kPollMs = 40;
  static constexpr int kFlashMs = 80;
  static constexpr int kQuietAfterMs = 1000;  // then the timer slows down to
  static constexpr int kQuietPollMs = 200;
  // The tray icon's flash, and the least time from the start of one to the next.
  static constexpr int kTrayFlashMs = 150;
  static constexpr int kTrayFlashEveryMs = 400;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The relay's counters as read at one time.
  struct Totals {
    uint64_t received = 0, sent = 0, dropped = 0, refused = 0, lost = 0;
  };
  Totals Read() const;
  void RunningStateChanged(RunState state);
  void UpdatePolling();
  bool Watched() const;  // running, and the window or the tray icon shows it
  void Tick();
  void ShowCounts(const Totals& now);
  void SetHints();
  void SetTrayLit(bool lit);

  QWidget& form_;
  ThruSession& session_;
  const RunningStateSignal& running_;
  TrayResidence& tray_;
  ActivityLight* in_;
  ActivityLight* out_;
  QTimer poll_;
  QElapsedTimer clock_;
  Totals at_start_;    // at the last Start
  Totals stopped_at_;  // at the last Stop
  Totals last_;        // at the last look
  ActivityCounts shown_;
  qint64 in_until_ = 0, out_until_ = 0;  // lit until then, on clock_
  qint64 last_message_ = 0;
  qint64 tray_until_ = 0, tray_next_ = 0;
  bool tray_pending_ = false;  // messages arrived since the tray icon's last flash began
  bool tray_lit_ = false;
};

}  // namespace varnok
