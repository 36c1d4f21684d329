#pragma once
// Keeps the window in step with the MIDI system as devices come and go, on the GUI thread.
//
// - It watches the system's NotifyFd with a QSocketNotifier and lets MidiPorts take the news:
//   an open input or output whose port came back under its name is attached again there.
// - While stopped, the port lists are rebuilt on every change; each list's selection stays on
//   the entry of the same name, or is cleared when that port is gone. While running, the lists
//   stay as they are and are rebuilt when the relay stops.
// - When the system is lost (the JACK server stopped), a running relay is stopped as by the
//   Start/Stop button, one error box says why, and the system is opened again once it can be:
//   at once if possible, then every second, and at each Start. The selections from before the
//   loss come back with the ports of the same names.

#include <QObject>
#include <QString>
#include <optional>

#include "PortListBox.h"

class QSocketNotifier;
class QTimer;

namespace varnok {

class TForm1;

class DeviceWatch final : public QObject {
  Q_OBJECT

 public:
  // Made once the lists have been filled for the first time; the window owns it and destroys
  // it before its MIDI system.
  explicit DeviceWatch(TForm1& form);
  ~DeviceWatch() override;

  // The first step of Start: the lists get up to date, and a lost system is opened again.
  void BeforeStart();

  // The text of the box shown when the relay stopped because its system went away.
  static QString LostText(std::string_view system_name);

 private:
  void Watch();
  void Notified();
  void SystemLost();
  void TryReopen();
  bool Stopped() const;
  void RebuildLists();

  TForm1& form_;
  PortListBox in_box_;
  PortListBox out_box_;
  QSocketNotifier* notifier_ = nullptr;
  QTimer* retry_ = nullptr;
  bool stale_ = false;                             // ports changed while the lists had to stay
  bool loss_handled_ = false;                      // for the present system
  std::optional<QString> wanted_in_, wanted_out_;  // the choice from before a loss
};

}  // namespace varnok
