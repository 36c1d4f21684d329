#include "DeviceWatch.h"

#include <QSocketNotifier>
#include <QTimer>

#include "MainUnit.h"

namespace varnok {

namespace {

constexpr int kRetryMs = 1000;

int SelectedRow(const QListWidget& list) {
  const auto rows = list.selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.front().row();
}

}  // namespace

DeviceWatch::DeviceWatch(TForm1& form, SavedPorts saved)
    : form_(form), in_box_(*form.lbInPorts), out_box_(*form.lbOutPorts) {
  for (const auto& [box, position] :
       {std::pair{form_.lbInPorts, saved.input}, std::pair{form_.lbOutPorts, saved.output}}) {
    QListWidget* const list = box;  // a lambda may capture a variable, not a binding (C++17)
    const int row = SelectedRow(*list);
    // A saved position past the end of the list waits for the ports to come.
    ChoiceOf(*list) = row >= 0        ? ChoiceAt(*list, row)
                      : position >= 0 ? std::optional<Choice>(Choice{.row = position})
                                      : std::nullopt;
    connect(list, &QListWidget::itemSelectionChanged, this, [this, list] { Chosen(*list); });
  }
  retry_ = new QTimer(this);
  retry_->setInterval(kRetryMs);
  connect(retry_, &QTimer::timeout, this, &DeviceWatch::Retry);
  connect(&form_, &TForm1::runningStateChanged, this, [this](int state) {
    if (state == 0 && stale_) RebuildLists();
  });
  Watch();
  if (form_.Ports().System().Lost()) SystemLost();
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
  const int fd = form_.Ports().System().NotifyFd();
  if (fd < 0) return;
  notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &DeviceWatch::Notified);
}

bool DeviceWatch::Stopped() const {
  return form_.RunningState() == 0 && !form_.Ports().InputIsOpen() && !form_.Ports().OutputIsOpen();
}

void DeviceWatch::Notified() {
  const SystemChanges changes = form_.Ports().HandleNotifications();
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
  const bool was_running = form_.RunningState() == 1;
  // Stop as the button does: the ports are closed without a word to the dead system.
  if (was_running) form_.btnStartClick();
  RebuildLists();  // nothing left but our own output entry
  // The first try comes a whole second after the loss: another client of the dead server in this
  // process (the tests' peer) must be closed first, or libjack trips over it.
  retry_->start();
  if (was_running) form_.ShowErrorBox(LostText(form_.Ports().System()));
}

void DeviceWatch::KeepLooking() {
  const MidiSystem& present = form_.Ports().System();
  if (!present.Lost() && !present.StandsInForJack())
    retry_->stop();
  else if (!retry_->isActive())
    retry_->start();
}

// Every second: a lost system is opened again, and one standing in for JACK gives way to it.
void DeviceWatch::Retry() {
  if (!Stopped()) return;
  MidiSystem& present = form_.Ports().System();
  if (auto fresh = present.Lost() ? present.Reopen() : present.OpenPreferred())
    Switch(std::move(fresh));
}

void DeviceWatch::Switch(std::unique_ptr<MidiSystem> fresh) {
  form_.Ports().ReplaceSystem(std::move(fresh));
  loss_handled_ = false;
  Watch();
  KeepLooking();
  RebuildLists();
}

void DeviceWatch::BeforeStart() {
  if (form_.Ports().System().Lost()) {
    SystemLost();
    Retry();
  } else if (stale_ && Stopped()) {
    RebuildLists();
  }
}

int DeviceWatch::KeptPosition(const QListWidget& list) const {
  const auto& choice = &list == form_.lbInPorts ? in_choice_ : out_choice_;
  return choice ? choice->row : -1;
}

std::optional<DeviceWatch::Choice>& DeviceWatch::ChoiceOf(const QListWidget& list) {
  return &list == form_.lbInPorts ? in_choice_ : out_choice_;
}

// The entry at row as a choice, with the lasting name when the listing still describes it.
std::optional<DeviceWatch::Choice> DeviceWatch::ChoiceAt(const QListWidget& list, int row) const {
  const bool outputs = &list == form_.lbOutPorts;
  if (outputs && row == 0) return Choice{.row = 0};
  const QListWidgetItem* item = list.item(row);
  if (!item) return std::nullopt;
  Choice choice{.text = item->text().toStdString(), .row = row};
  ThruSession& ports = form_.Ports();
  const auto& listed = outputs ? ports.ListedDestinations() : ports.ListedSources();
  const auto index = static_cast<std::size_t>(outputs ? row - 1 : row);
  if (index < listed.size() && listed[index].name == choice.text)
    choice.lasting = ports.System().LastingName(listed[index]);
  return choice;
}

// The user (or a preset) chose: that choice stands until the next one.
void DeviceWatch::Chosen(const QListWidget& list) {
  if (refilling_) return;
  const int row = SelectedRow(list);
  ChoiceOf(list) = row >= 0 ? ChoiceAt(list, row) : std::nullopt;
  Q_EMIT portChosen();
}

bool DeviceWatch::ChosenPortsListed() const {
  return in_box_.Selected() >= 0 && out_box_.Selected() >= 0;
}

void DeviceWatch::Restore(QListWidget& list, PortListBox& box) {
  auto& choice = ChoiceOf(list);
  if (!choice) return;
  const bool outputs = &list == form_.lbOutPorts;
  ThruSession& ports = form_.Ports();
  const auto& listed = outputs ? ports.ListedDestinations() : ports.ListedSources();
  const int first = outputs ? 1 : 0;
  int found = -1;
  if (choice->lasting.empty() && choice->text.empty()) {
    if (choice->row < list.count()) found = choice->row;
  } else {
    // The lasting name first; the text finds the port on another system (the sequencer's port
    // behind PipeWire's bridge is listed under its sequencer name there too).
    for (std::size_t i = 0; i < listed.size() && found < 0; ++i)
      if (!choice->lasting.empty() && ports.System().LastingName(listed[i]) == choice->lasting)
        found = first + static_cast<int>(i);
    for (std::size_t i = 0; i < listed.size() && found < 0; ++i)
      if (listed[i].name == choice->text) found = first + static_cast<int>(i);
  }
  if (found < 0) return;  // still away: nothing selected, the choice kept
  box.Select(found);
  *choice = *ChoiceAt(list, found);
}

void DeviceWatch::RebuildLists() {
  stale_ = false;
  refilling_ = true;
  ThruSession& ports = form_.Ports();
  form_.lbInPorts->clear();
  ports.FillInputList(in_box_);
  Restore(*form_.lbInPorts, in_box_);
  form_.lbOutPorts->clear();
  ports.FillOutputList(out_box_);
  Restore(*form_.lbOutPorts, out_box_);
  refilling_ = false;
  Q_EMIT listsRebuilt();
}

}  // namespace varnok
