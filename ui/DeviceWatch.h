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
// - A system that a better one may replace (SystemChoice: the ALSA sequencer while no JACK server
//   ran) is left for it once it can be reached, while the relay is stopped.

#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "PortListBox.h"
#include "RunningState.h"
#include "Settings.h"
#include "SystemChoice.h"

class QAction;
class QSocketNotifier;
class QTimer;

namespace varnok {

class DeviceWatch final : public QObject {
  Q_OBJECT

 public:
  // What the watch works with, all the window's: the session and the choice of its systems, the
  // two lists, the running state, the Start action (which stops a running relay), and the
  // window's error box.
  struct Window {
    ThruSession& session;
    const SystemChoice& choice;
    QListWidget& inputs;
    QListWidget& outputs;
    const RunningStateSignal& running;
    QAction& start;
    std::function<void(const QString&)> show_error;
  };
  // Made once the lists have been filled for the first time, with the positions read from
  // setup.ini; the window owns it and destroys it before its MIDI system.
  DeviceWatch(Window window, SavedPorts saved);
  ~DeviceWatch() override;

  // The first step of Start: the lists get up to date, and a lost system is opened again.
  void BeforeStart();

  // The position setup.ini keeps for a list with nothing selected: where the chosen port was,
  // while it is away; -1 when nothing was chosen.
  int KeptPosition(Direction direction) const;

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
    std::string lasting = {};  // PortInfo::lasting, when known
    std::string text = {};     // as listed
    int row = -1;
  };

  void Watch();
  void Notified();
  void SystemLost();
  void Retry();
  // The retry timer runs only while there is something to look for: a lost system (or none) to
  // open again, or a better one that may yet be reached (SystemChoice::MayChange). A present
  // JACK server says itself when it goes, so a stopped program with one does not wake up.
  void KeepLooking();
  void Switch(std::unique_ptr<MidiSystem> fresh);
  bool Stopped() const;
  void RebuildLists();
  // One of the two lists and the choice made in it.
  struct Side {
    Direction direction;
    QListWidget& list;
    PortListBox box;
    std::optional<Choice> choice = {};
  };

  void Chosen(Side& side);
  std::optional<Choice> ChoiceAt(const Side& side, int row) const;
  void Restore(Side& side);

  Window window_;
  ThruSession& session_;
  Side sides_[2];  // by Direction: the input list, the output list
  QSocketNotifier* notifier_ = nullptr;
  QTimer* retry_ = nullptr;
  bool stale_ = false;         // ports changed while the lists had to stay
  bool loss_handled_ = false;  // for the present system
  bool refilling_ = false;     // selections change because the lists are rebuilt
};

}  // namespace varnok
