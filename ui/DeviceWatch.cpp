#include "DeviceWatch.h"

#include <QSocketNotifier>
#include <QTimer>

#include "MainUnit.h"

namespace varnok {

namespace {

constexpr int kRetryMs = 1000;

std::optional<QString> SelectedText(const QListWidget& list) {
  const auto rows = list.selectionModel()->selectedRows();
  if (rows.isEmpty()) return std::nullopt;
  return list.item(rows.front().row())->text();
}

// Fills one list again, with `fill`, and selects the entry named `keep`, if there is one.
template <class Fill>
void Refill(QListWidget& list, PortListBox& box, const std::optional<QString>& keep, Fill fill) {
  list.clear();
  fill(box);
  if (!keep) return;
  const auto found = list.findItems(*keep, Qt::MatchExactly);
  if (!found.isEmpty()) box.Select(list.row(found.front()));
}

}  // namespace

DeviceWatch::DeviceWatch(TForm1& form)
    : form_(form), in_box_(*form.lbInPorts), out_box_(*form.lbOutPorts) {
  retry_ = new QTimer(this);
  retry_->setInterval(kRetryMs);
  connect(retry_, &QTimer::timeout, this, &DeviceWatch::TryReopen);
  connect(&form_, &TForm1::runningStateChanged, this, [this](int state) {
    if (state == 0 && stale_) RebuildLists();
  });
  Watch();
  if (form_.Ports().System().Lost()) SystemLost();
}

DeviceWatch::~DeviceWatch() = default;

QString DeviceWatch::LostText(std::string_view system_name) {
  if (system_name == "JACK")
    return QStringLiteral("The JACK server has stopped. MIDI Thru was stopped.");
  return QStringLiteral("The %1 MIDI system is no longer available. MIDI Thru was stopped.")
      .arg(QString::fromUtf8(system_name.data(), static_cast<qsizetype>(system_name.size())));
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
  wanted_in_ = SelectedText(*form_.lbInPorts);
  wanted_out_ = SelectedText(*form_.lbOutPorts);
  const bool was_running = form_.RunningState() == 1;
  // Stop as the button does: the ports are closed without a word to the dead system.
  if (was_running) form_.btnStartClick();
  RebuildLists();  // nothing left but our own output entry
  retry_->start();
  if (was_running) form_.ShowErrorBox(LostText(form_.Ports().System().SystemName()));
}

void DeviceWatch::TryReopen() {
  if (!form_.Ports().System().Lost() || !Stopped()) return;
  auto fresh = form_.Ports().System().Reopen();
  if (!fresh) return;
  retry_->stop();
  form_.Ports().ReplaceSystem(std::move(fresh));
  loss_handled_ = false;
  Watch();
  RebuildLists();
}

void DeviceWatch::BeforeStart() {
  if (form_.Ports().System().Lost()) {
    SystemLost();
    TryReopen();
  } else if (stale_ && Stopped()) {
    RebuildLists();
  }
}

void DeviceWatch::RebuildLists() {
  stale_ = false;
  // After a loss, the choice made before it is kept until the user makes another.
  const auto keep_in = SelectedText(*form_.lbInPorts);
  const auto keep_out = SelectedText(*form_.lbOutPorts);
  if (keep_in) wanted_in_ = keep_in;
  if (keep_out) wanted_out_ = keep_out;
  MidiPorts& ports = form_.Ports();
  Refill(*form_.lbInPorts, in_box_, wanted_in_, [&](PortListBox& b) { ports.FillInputList(b); });
  Refill(*form_.lbOutPorts, out_box_, wanted_out_,
         [&](PortListBox& b) { ports.FillOutputList(b); });
  if (!ports.System().Lost()) {
    wanted_in_.reset();
    wanted_out_.reset();
  }
}

}  // namespace varnok
