#include "DeviceWatch.h"

#include <QAction>
#include <QSocketNotifier>
#include <QTimer>

namespace varnok {

namespace {

constexpr int kRetryMs = 1000;

int SelectedRow(const QListWidget& list) {
  const auto rows = list.selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.front().row();
}

}  // namespace

DeviceWatch::DeviceWatch(Window window, SavedPorts saved)
    : window_(std::move(window)),
      session_(window_.session),
      sides_{{Direction::kIn, window_.inputs, PortListBox(window_.inputs)},
             {Direction::kOut, window_.outputs, PortListBox(window_.outputs)}} {
  for (Side& side : sides_) {
    const int position = side.direction == Direction::kIn ? saved.input.position : saved.output.position;
    const int row = SelectedRow(side.list);
    // A saved position past the end of the list waits for the ports to come.
    side.choice = row >= 0        ? ChoiceAt(side, row)
                  : position >= 0 ? std::optional<Choice>(Choice{.row = position})
                                  : std::nullopt;
    connect(&side.list, &QListWidget::itemSelectionChanged, this,
            [this, &side] { Chosen(side); });
  }
  retry_ = new QTimer(this);
  retry_->setInterval(kRetryMs);
  connect(retry_, &QTimer::timeout, this, &DeviceWatch::Retry);
  connect(&window_.running, &RunningStateSignal::changed, this, [this](RunState state) {
    if (state == RunState::kStopped && stale_) RebuildLists();
  });
  Watch();
  if (session_.System().Lost()) SystemLost();
  KeepLooking();
}

DeviceWatch::~DeviceWatch() = default;

QString DeviceWatch::LostText(const MidiSystem& system) {
  const std::string_view name = system.SystemName();
  const QString text =
      system.RunsOnServer()
          ? QStringLiteral("The %1 server has stopped. MIDI Thru was stopped.")
          : QStringLiteral("The %1 MIDI system is no longer available. MIDI Thru was stopped.");
  return text.arg(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
}

void DeviceWatch::Watch() {
  delete notifier_;
  notifier_ = nullptr;
  const int fd = session_.System().NotifyFd();
  if (fd < 0) return;
  notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &DeviceWatch::Notified);
}

bool DeviceWatch::Stopped() const {
  return !window_.running.Running() && !session_.IsOpen(Direction::kIn) &&
         !session_.IsOpen(Direction::kOut);
}

void DeviceWatch::Notified() {
  const SystemChanges changes = session_.HandleNotifications();
  if (changes.lost) return SystemLost();
  if (!changes.ports) return;
  if (Stopped())
    RebuildLists();
  else
    stale_ = true;  // the lists stay as they are while the relay runs
}

void DeviceWatch::SystemLost() {
  if (loss_handled_) return;
  loss_handled_ = true;
  // A lost system never speaks again, and a broken descriptor would keep the notifier firing.
  delete notifier_;
  notifier_ = nullptr;
  const bool was_running = window_.running.Running();
  // Stop as the button does: the ports are closed without a word to the dead system.
  if (was_running) window_.start.trigger();
  RebuildLists();  // nothing left but our own output entry
  // The first try comes a whole second after the loss: another client of the dead server in this
  // process (the tests' peer) must be closed first, or libjack trips over it.
  retry_->start();
  if (was_running) window_.show_error(LostText(session_.System()));
}

void DeviceWatch::KeepLooking() {
  const MidiSystem& present = session_.System();
  if (!window_.choice.MayChange(present))
    retry_->stop();
  else if (!retry_->isActive())
    retry_->start();
}

// Every second: a lost system is opened again, or a better one takes the present one's place.
void DeviceWatch::Retry() {
  if (!Stopped()) return;
  if (auto fresh = window_.choice.OpenInstead(session_.System())) Switch(std::move(fresh));
}

void DeviceWatch::Switch(std::unique_ptr<MidiSystem> fresh) {
  session_.ReplaceSystem(std::move(fresh));
  loss_handled_ = false;
  Watch();
  KeepLooking();
  RebuildLists();
}

void DeviceWatch::BeforeStart() {
  if (session_.System().Lost()) {
    SystemLost();
    Retry();
  } else if (stale_ && Stopped()) {
    RebuildLists();
  }
}

int DeviceWatch::KeptPosition(Direction direction) const {
  const auto& choice = sides_[direction == Direction::kIn ? 0 : 1].choice;
  return choice ? choice->row : -1;
}

// The entry at row as a choice, with the lasting name when the listing still describes it.
std::optional<DeviceWatch::Choice> DeviceWatch::ChoiceAt(const Side& side, int row) const {
  const int id = PortOfRow(side.direction, row);
  if (id == kOwnOutput) return Choice{.row = row};
  const QListWidgetItem* item = side.list.item(row);
  if (!item) return std::nullopt;
  Choice choice{.text = item->text().toStdString(), .row = row};
  const auto& listed = session_.Listed(side.direction);
  const auto index = static_cast<std::size_t>(id);
  if (index < listed.size() && listed[index].name == choice.text)
    choice.lasting = listed[index].lasting;
  return choice;
}

// The user (or a preset) chose: that choice stands until the next one.
void DeviceWatch::Chosen(Side& side) {
  if (refilling_) return;
  const int row = SelectedRow(side.list);
  side.choice = row >= 0 ? ChoiceAt(side, row) : std::nullopt;
  Q_EMIT portChosen();
}

bool DeviceWatch::ChosenPortsListed() const {
  for (const Side& side : sides_)
    if (side.box.Selected() < 0) return false;
  return true;
}

void DeviceWatch::Restore(Side& side) {
  auto& choice = side.choice;
  if (!choice) return;
  const auto& listed = session_.Listed(side.direction);
  int found = -1;
  if (choice->lasting.empty() && choice->text.empty()) {
    if (choice->row < side.list.count()) found = choice->row;
  } else {
    // The lasting name first; the text finds the port on another system (the sequencer's port
    // behind PipeWire's bridge is listed under its sequencer name there too).
    for (std::size_t i = 0; i < listed.size() && found < 0; ++i)
      if (!choice->lasting.empty() && listed[i].lasting == choice->lasting)
        found = RowOfPort(side.direction, static_cast<int>(i));
    for (std::size_t i = 0; i < listed.size() && found < 0; ++i)
      if (listed[i].name == choice->text) found = RowOfPort(side.direction, static_cast<int>(i));
  }
  if (found < 0) return;  // still away: nothing selected, the choice kept
  side.box.Select(found);
  *choice = *ChoiceAt(side, found);
}

void DeviceWatch::RebuildLists() {
  stale_ = false;
  refilling_ = true;
  for (Side& side : sides_) {
    side.list.clear();
    session_.FillList(side.direction, side.box);
    Restore(side);
  }
  refilling_ = false;
  Q_EMIT listsRebuilt();
}

}  // namespace varnok
