#pragma once
// Keeps the window in step with the thru session as devices and servers come and go, on the GUI
// thread. The policy is the session's (ThruSession.h); this is what the window adds to it:
//
// - It drives the session from the event loop: a QSocketNotifier on the session's WatchFd, and
//   a timer that ticks it every second while it asks for ticks.
// - It shows the session's lists in the two list boxes, with the session's chosen entries
//   selected, each time the session lists anew; and it hands the user's selections (or a
//   preset's) to the session as choices.
// - It tells the window of the rest as signals, after the session's call has returned: the
//   window then shows a box in its own time, never inside the session's call.

#include <QObject>
#include <QString>

#include "PortListBox.h"
#include "ThruSession.h"

class QSocketNotifier;
class QTimer;

namespace varnok {

class DeviceWatch final : public QObject, private ThruEvents {
  Q_OBJECT

 public:
  struct Window {
    ThruSession& session;
    QListWidget& inputs;
    QListWidget& outputs;
  };
  // Made once the lists have been filled for the first time; the window owns it and destroys it
  // before the session.
  explicit DeviceWatch(Window window);
  ~DeviceWatch() override;

  // The text of the box shown when the thru stopped because its system went away.
  static QString LostText(const MidiSystem& system);

 Q_SIGNALS:
  void listsRebuilt();  // after the lists were filled anew, with the choices selected
  void portChosen();    // the user (or a preset) chose an entry
  void stateChanged();  // the session's Running() or Waiting() changed
  // The system went away and stopped the running thru, which waits now; the box's text.
  void runningThruLost(const QString& text);
  void resumeFailed(StartProblem problem);

 private:
  // ThruEvents
  void ListsChanged() override;
  void StateChanged() override;
  void SystemLost(const MidiSystem& lost, bool was_running) override;
  void SystemChanged() override;
  void ResumeFailed(StartProblem problem) override;

  void Watch();
  void Chosen(Direction direction, const PortListBox& box);

  ThruSession& session_;
  struct Side {
    Direction direction;
    QListWidget& list;
    PortListBox box;
  };
  Side sides_[2];  // by Direction: the input list, the output list
  QSocketNotifier* notifier_ = nullptr;
  QTimer* ticks_ = nullptr;
  bool refilling_ = false;  // selections change because the lists are rebuilt
};

}  // namespace varnok
