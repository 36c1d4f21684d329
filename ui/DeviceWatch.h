#pragma once
// Keeps the window in step with the MIDI system as devices and servers come and go, on the GUI
// thread.
//
// - It watches the system's NotifyFd with a QSocketNotifier and lets ThruSession take the news:
//   an open input or output whose port came back under its name is attached again there.
// - While stopped, the port lists are rebuilt on every change. The user's choice in each list is
//   kept by the port's lasting name (else its listed text) while that port is away, and selected
//   again when it comes back, until the user chooses another entry. A saved position that the
//   list cannot show yet (no server, or fewer ports so far) is kept the same way. While running,
//   the lists stay as they are and are rebuilt when the relay stops.
// - When the system is lost (the JACK or PipeWire server stopped), a running relay is stopped as
//   by the Start/Stop button, one error box says why, and the system is opened again once it can
//   be: every second while stopped, and at each Start. A program that found no system at all
//   looks for one the same way.
// - A system that only stands in for JACK (the ALSA sequencer while no JACK server ran) is left
//   for JACK once a server runs, while the relay is stopped.

#include <QObject>
#include <QString>
#include <optional>
#include <string>

#include "PortListBox.h"
#include "Settings.h"

class QSocketNotifier;
class QTimer;

namespace varnok {

class TForm1;

class DeviceWatch final : public QObject {
  Q_OBJECT

 public:
  // Made once the lists have been filled for the first time, with the positions read from
  // setup.ini; the window owns it and destroys it before its MIDI system.
  DeviceWatch(TForm1& form, SavedPorts saved);
  ~DeviceWatch() override;

  // The first step of Start: the lists get up to date, and a lost system is opened again.
  void BeforeStart();

  // The position setup.ini keeps for a list with nothing selected: where the chosen port was,
  // while it is away; -1 when nothing was chosen.
  int KeptPosition(const QListWidget& list) const;

  // Both lists show a chosen entry (a Start would find its ports).
  bool ChosenPortsListed() const;

 Q_SIGNALS:
  void listsRebuilt();  // after the lists were filled anew, with the choices restored
  void portChosen();    // the user (or a preset) chose an entry

 public:

  // The text of the box shown when the relay stopped because its system went away.
  static QString LostText(const MidiSystem& system);

 private:
  // A chosen entry. With neither name, a position only: the first output entry (our own port,
  // whatever a system calls it) or a saved position.
  struct Choice {
    std::string lasting = {};  // MidiSystem::LastingName, when known
    std::string text = {};     // as listed
    int row = -1;
  };

  void Watch();
  void Notified();
  void SystemLost();
  void Retry();
  // The retry timer runs only while there is something to look for: a lost system (or none) to
  // open again, or the ALSA sequencer standing in for a JACK server that may yet start. A present
  // JACK server says itself when it goes, so a stopped program with one does not wake up.
  void KeepLooking();
  void Switch(std::unique_ptr<MidiSystem> fresh);
  bool Stopped() const;
  void RebuildLists();
  void Chosen(const QListWidget& list);
  std::optional<Choice>& ChoiceOf(const QListWidget& list);
  std::optional<Choice> ChoiceAt(const QListWidget& list, int row) const;
  void Restore(QListWidget& list, PortListBox& box);

  TForm1& form_;
  PortListBox in_box_;
  PortListBox out_box_;
  QSocketNotifier* notifier_ = nullptr;
  QTimer* retry_ = nullptr;
  bool stale_ = false;         // ports changed while the lists had to stay
  bool loss_handled_ = false;  // for the present system
  bool refilling_ = false;     // selections change because the lists are rebuilt
  std::optional<Choice> in_choice_, out_choice_;
};

}  // namespace varnok
