#pragma once
// The thru's running state as the window and its helpers see it: Start made it running, Stop
// (or the loss of the system) stopped it. The window sets it; the helpers read it and follow
// its changes (RunningStateSignal), and nothing else of the window.

#include <QObject>

namespace varnok {

enum class RunState { kStopped = 0, kRunning = 1 };  // the values of btnStart's Tag

class RunningStateSignal final : public QObject {
  Q_OBJECT

 public:
  RunState State() const { return state_; }
  bool Running() const { return state_ == RunState::kRunning; }
  // Emits changed, also for the state it has.
  void Set(RunState state) {
    state_ = state;
    Q_EMIT changed(state);
  }

 Q_SIGNALS:
  void changed(RunState state);

 private:
  RunState state_ = RunState::kStopped;
};

}  // namespace varnok
