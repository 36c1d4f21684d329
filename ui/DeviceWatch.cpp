#include "DeviceWatch.h"

#include <QSocketNotifier>
#include <QTimer>

namespace varnok {

DeviceWatch::DeviceWatch(Window window)
    : session_(window.session),
      sides_{{Direction::kIn, window.inputs, PortListBox(window.inputs)},
             {Direction::kOut, window.outputs, PortListBox(window.outputs)}} {
  for (Side& side : sides_)
    connect(&side.list, &QListWidget::itemSelectionChanged, this,
            [this, &side] { Chosen(side.direction, side.box); });
  ticks_ = new QTimer(this);
  ticks_->setInterval(static_cast<int>(ThruSession::kTickInterval.count()));
  connect(ticks_, &QTimer::timeout, this, [this] { session_.Tick(); });
  session_.SetEvents(this);
  SystemChanged();
}

DeviceWatch::~DeviceWatch() { session_.SetEvents(nullptr); }

QString DeviceWatch::LostText(const MidiSystem& system) {
  const std::string_view name = system.SystemName();
  const QString text =
      system.RunsOnServer()
          ? QStringLiteral("The %1 server has stopped. MIDI Thru starts again by itself as soon "
                           "as the server and its MIDI ports are back.")
          : QStringLiteral("The %1 MIDI system is no longer available. MIDI Thru starts again by "
                           "itself as soon as it and its MIDI ports are back.");
  return text.arg(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
}

void DeviceWatch::Watch() {
  delete notifier_;
  notifier_ = nullptr;
  // A lost system never speaks again, and a broken descriptor would keep the notifier firing.
  const int fd = session_.WatchFd();
  if (fd < 0) return;
  notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { session_.Notified(); });
}

void DeviceWatch::SystemChanged() {
  Watch();
  // The first tick comes a whole second after a loss: another client of the dead server in this
  // process (the tests' peer) must be closed first, or libjack trips over it.
  if (!session_.NeedsTicks())
    ticks_->stop();
  else if (!ticks_->isActive())
    ticks_->start();
}

void DeviceWatch::ListsChanged() {
  refilling_ = true;
  for (Side& side : sides_) {
    side.list.clear();
    session_.ShowList(side.direction, side.box);
    side.box.Select(session_.ChosenRow(side.direction));
  }
  refilling_ = false;
  Q_EMIT listsRebuilt();
}

void DeviceWatch::StateChanged() { Q_EMIT stateChanged(); }

void DeviceWatch::SystemLost(const MidiSystem& lost, bool was_running) {
  if (was_running) Q_EMIT runningThruLost(LostText(lost));
}

void DeviceWatch::ResumeFailed(StartProblem problem) { Q_EMIT resumeFailed(problem); }

// The user (or a preset) chose: that choice stands until the next one.
void DeviceWatch::Chosen(Direction direction, const PortListBox& box) {
  if (refilling_) return;
  session_.Choose(direction, box.Selected());
  Q_EMIT portChosen();
}

}  // namespace varnok
