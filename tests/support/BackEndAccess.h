#pragma once
// What the tests and benchmarks may see of the back ends beyond the MidiSystem interface, through
// the friends the back ends declare for them: our own addresses, and JACK's entries for libjack.

#include <memory>
#include <string>

#include "AlsaState.h"
#include "AlsaSystem.h"
#include "JackSystem.h"

namespace varnok {

struct AlsaSystemTestAccess {
  // Our sequencer addresses: the relay client and its two ports.
  static int ClientId(const AlsaSystem& s) { return s.state_->ours.client; }
  static int InputPort(const AlsaSystem& s) { return s.state_->ours.in_port; }
  static int OutputPort(const AlsaSystem& s) { return s.state_->ours.out_port; }
};

struct JackSystemTestAccess {
  // Our ports' full names.
  static std::string InputPortName(const JackSystem& s) { return s.in_name_; }
  static std::string OutputPortName(const JackSystem& s) { return s.out_name_; }

  // A system that never opened a client, and the entries libjack calls, called directly.
  static std::unique_ptr<JackSystem> Unopened() {
    return std::unique_ptr<JackSystem>(new JackSystem);
  }
  // The eventfd that the callbacks poke: one of the test's own, which the system then owns.
  static void PokeInto(JackSystem& s, int fd) { s.event_fd_.reset(fd); }
  // Sets libjack's callbacks as the opening does: refused on an active client.
  static bool SetCallbacks(JackSystem& s) { return s.SetCallbacks(); }
  static void Shutdown(JackSystem& s) { JackSystem::Shutdown(&s); }
  static void PortRegistered(JackSystem& s) { JackSystem::PortRegistered(0, 1, &s); }
  static void PortRenamed(JackSystem& s) { JackSystem::PortRenamed(0, "a", "b", &s); }
  static void PropertyChanged(JackSystem& s) {
    JackSystem::PropertyChanged(0, "k", PropertyCreated, &s);
  }
};

}  // namespace varnok
