#pragma once
// The thru session in a Qt event loop, as both front ends run it (the window and the headless
// program): a socket notifier on the session's WatchFd calls Notified, a timer calls Tick every
// second while the session asks for ticks, and what the session tells (ThruEvents) comes out as
// Qt signals, each emitted before the session's call returns: a receiver that answers with a
// modal loop (a message box) connects queued.
//
// Qt Core only: the headless program has no display.

#include <QObject>
#include <QString>

#include "ThruSession.h"

class QSocketNotifier;
class QTimer;

namespace varnok {

class SessionLoop final : public QObject, private ThruEvents {
  Q_OBJECT

 public:
  // Drives `session` from now on, until destroyed, which it must be before the session.
  explicit SessionLoop(ThruSession& session, QObject* parent = nullptr);
  ~SessionLoop() override;

 Q_SIGNALS:
  void listsChanged();
  void stateChanged();
  // The system went away: its name (MidiSystem::SystemName), whether it ran on a server, and
  // whether it stopped the running thru, which waits now.
  void systemLost(const QString& name, bool on_server, bool was_running);
  void resumeFailed(varnok::StartProblem problem);
  // While the thru runs: the port of one side went away, or is back and connected again.
  void presenceChanged(varnok::Direction direction, bool present);

 private:
  void ListsChanged() override;
  void StateChanged() override;
  void SystemLost(const MidiSystem& lost, bool was_running) override;
  void SystemChanged() override;
  void ResumeFailed(StartProblem problem) override;
  void PresenceChanged(Direction direction, bool present) override;
  void UpdateTicks();

  ThruSession& session_;
  QSocketNotifier* notifier_ = nullptr;
  QTimer* ticks_ = nullptr;
};

}  // namespace varnok
