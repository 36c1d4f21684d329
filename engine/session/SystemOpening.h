#pragma once
// A MIDI system opened on a thread of its own, so that the program's start-up need not wait for
// it. libjack takes tens of milliseconds to open a client, as long again for its first port
// query (later ones are quick) and a few more to activate the client: done here, that time
// passes beside Qt's own start-up and the building of the window.
//
// The opening thread opens the system, lists its sources once, and, as soon as the session has
// handed over its relay (Attach), attaches it: JACK activates its client, ALSA starts its relay
// thread. Until Take returns, the opening thread alone calls the system; Take waits for that
// thread to end, and from then on the system is the GUI thread's, as any other (THREADS.md).

#include <functional>
#include <future>
#include <memory>

#include "MidiSystem.h"

namespace varnok {

struct OpenedSystem {
  std::unique_ptr<MidiSystem> system;  // never null: NoMidiSystem when nothing could be opened
  bool attached = false;               // AttachRelay succeeded: its relay path runs
};

class SystemOpening {
 public:
  using Opener = std::function<std::unique_ptr<MidiSystem>()>;

  // Starts opening now, on a thread of its own. An opener that gives null opens no system.
  static std::unique_ptr<SystemOpening> Start(Opener open);
  // A system open already: Attach attaches it on the caller's thread.
  static std::unique_ptr<SystemOpening> Ready(std::unique_ptr<MidiSystem> system);

  // Waits for the opening thread; a system it opened and nobody took is closed here.
  ~SystemOpening();
  SystemOpening(const SystemOpening&) = delete;
  SystemOpening& operator=(const SystemOpening&) = delete;

  // The relay for the system to run on, which must outlive it; once, before Take.
  void Attach(Relay& relay);
  // Waits for the opening and gives its system; once, after Attach.
  OpenedSystem Take();

 private:
  SystemOpening() = default;

  std::unique_ptr<MidiSystem> ready_;  // Ready's system, attached by Attach
  OpenedSystem taken_;
  std::promise<Relay*> relay_;  // the thread's: null when the session never came
  bool relay_given_ = false;
  std::future<OpenedSystem> opened_;  // the thread's result
};

}  // namespace varnok
