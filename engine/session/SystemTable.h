#pragma once
// The one place that chooses the MIDI system: an ordered table of the kinds of system the
// program can use, best first. The program opens the best one it can reach; while the relay is
// stopped the thru session asks, every second, whether a better one can be reached now (a JACK
// server that started after the program took the ALSA sequencer), or a lost one again. The back
// ends know nothing of each other: a new one is a new entry here.

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "MidiSystem.h"

namespace varnok {

struct SystemKind {
  std::string_view back_end;  // as MidiSystem::BackEnd says it
  // A system of this kind, or null while none can be reached. `quietly`: for trying again and
  // again, without the back end's complaints of a missing server.
  std::function<std::unique_ptr<MidiSystem>(bool quietly)> open;
  // What the back end needs of the process before any thread starts (the environment its
  // library reads); none for most.
  std::function<void()> prepare = {};
};

class SystemTable {
 public:
  explicit SystemTable(std::vector<SystemKind> kinds) : kinds_(std::move(kinds)) {}

  // The kinds built into the program: JACK (jackd, or PipeWire through its libjack; never
  // started by us), then the ALSA sequencer.
  static SystemTable Compiled();

  // Each kind's preparation of the process: in main, before any thread starts.
  void PrepareProcess() const;

  // The best system that can be reached; NoMidiSystem with none.
  std::unique_ptr<MidiSystem> OpenBest() const;

  // True while `present` may be left for another system: it is lost (or none), or a kind
  // ranked above it may yet be reached. The session keeps looking meanwhile.
  bool MayChange(const MidiSystem& present) const;

  // Tried while the relay is stopped: for a lost system, a fresh one of its kind (any kind for
  // NoMidiSystem); otherwise a system of a kind ranked above `present` that can be reached
  // now. Null for neither. GUI thread: writes why a try failed to stderr (Diagnostics.h), and
  // is otherwise quiet while nothing can be reached.
  std::unique_ptr<MidiSystem> OpenInstead(MidiSystem& present) const;

 private:
  // The place of present's kind in the table: the table's size for NoMidiSystem.
  std::size_t Rank(const MidiSystem& present) const;
  // The first of the kinds ranked above `rank` that opens.
  std::unique_ptr<MidiSystem> OpenAbove(std::size_t rank, bool quietly) const;

  std::vector<SystemKind> kinds_;
};

}  // namespace varnok
