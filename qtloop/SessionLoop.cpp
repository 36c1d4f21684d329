#include "SessionLoop.h"

#include <QSocketNotifier>
#include <QTimer>

namespace varnok {

SessionLoop::SessionLoop(ThruSession& session, QObject* parent)
    : QObject(parent), session_(session) {
  qRegisterMetaType<StartProblem>("varnok::StartProblem");
  qRegisterMetaType<Direction>("varnok::Direction");
  ticks_ = new QTimer(this);
  ticks_->setInterval(static_cast<int>(ThruSession::kTickInterval.count()));
  connect(ticks_, &QTimer::timeout, this, [this] {
    session_.Tick();
    UpdateTicks();
  });
  session_.SetEvents(this);
  SystemChanged();
}

SessionLoop::~SessionLoop() { session_.SetEvents(nullptr); }

void SessionLoop::SystemChanged() {
  // A lost system never speaks again, and a broken descriptor would keep the notifier firing.
  delete notifier_;
  notifier_ = nullptr;
  if (const int fd = session_.WatchFd(); fd >= 0) {
    notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
      session_.Notified();
      UpdateTicks();
    });
  }
  UpdateTicks();
}

// The first tick comes a whole second after a loss: another client of the dead server in this
// process (the tests' peer) must be closed first, or libjack trips over it.
void SessionLoop::UpdateTicks() {
  if (!session_.NeedsTicks())
    ticks_->stop();
  else if (!ticks_->isActive())
    ticks_->start();
}

void SessionLoop::ListsChanged() { Q_EMIT listsChanged(); }
void SessionLoop::StateChanged() { Q_EMIT stateChanged(); }

void SessionLoop::SystemLost(const MidiSystem& lost, bool was_running) {
  const std::string_view name = lost.SystemName();
  Q_EMIT systemLost(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())),
                    lost.RunsOnServer(), was_running);
}

void SessionLoop::ResumeFailed(StartProblem problem) { Q_EMIT resumeFailed(problem); }

void SessionLoop::PresenceChanged(Direction direction, bool present) {
  Q_EMIT presenceChanged(direction, present);
}

}  // namespace varnok
