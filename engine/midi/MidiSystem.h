#pragma once
// One MIDI system (JACK, the ALSA sequencer, or none): our client with one input port and one
// output port, alive for the whole run. Opening the input connects a chosen source to our input;
// opening the output connects our output to a chosen destination, or to nothing (the first output
// entry: our own port, left for the user to patch). All calls are made on the GUI thread, but
// for the first system's opening, listing and attaching, on its opening thread (SystemOpening.h).
//
// The relay belongs to the thru session (ThruSession), which outlives every system it opens: it
// hands its relay to a system (AttachRelay) before any port opens, and only then does the
// system's relay path start. The filter word and the counters so stay the same across systems.
//
// Ports come and go (a cable pulled, a program quit) and a server can go away. A system tells
// about that through NotifyFd: readable when something changed. The GUI thread watches it and
// calls TakeChanges, which never blocks; the callbacks behind it only set flags and poke the fd.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ProductInfo.h"
#include "Relay.h"
#include "RelayHandshake.h"

namespace varnok {

inline constexpr std::string_view kClientName = kProductName;

// The two sides of the thru: kIn, a source connected to our input port; kOut, our output port
// connected to a destination.
enum class Direction { kIn, kOut };
inline constexpr Direction kDirections[] = {Direction::kIn, Direction::kOut};

// A port as the lists show it. `name` is what a user recognises; `key` is the system's own
// handle for it at the time of listing (JACK: full port name; ALSA: "client:port").
// `lasting` is what finds the port again once it went and came back, and what setup.ini keeps:
// a JACK port's full name, which outlives a change of its pretty name; on the sequencer, whose
// addresses are reused, its client and port names, with the bus location of the sound card the
// client belongs to ("Client:Port @1-2:1.0"), which tells two identical devices apart by their
// sockets. Within one listing both `name` and `lasting` name one port each (KeepApart).
// `bridged_from` is set where a bridge shows one port of another system as two ports here, a
// source and a destination (PipeWire's and a2jmidid's ALSA MIDI bridges): the same text on both,
// naming that one port. Empty for every other port.
struct PortInfo {
  std::string name;
  std::string key;
  std::string lasting = {};
  std::string bridged_from = {};
  bool operator==(const PortInfo&) const = default;
};

// A lasting name that names a device by the place it is plugged in ends in " @" and that place.
inline constexpr std::string_view kPlaceMark = " @";
inline bool NamesAPlace(std::string_view lasting) {
  return lasting.find(kPlaceMark) != std::string_view::npos;
}

// Two ports of the same text (two identical devices, two copies of a program) are told apart
// in listing order: the first keeps its text, the second becomes "text (2)", the third
// "text (3)", a number passed over where another port already has that text. The same for
// `name` and for `lasting`, each on its own.
void KeepApart(std::vector<PortInfo>& ports);

// What TakeChanges found since the last call.
struct SystemChanges {
  bool ports = false;  // ports appeared, vanished or were renamed
  bool lost = false;   // the system went away for good (a server that shut down)
};

// Every method is the back end's own: the interface holds no state and no defaults.
class MidiSystem {
 public:
  virtual ~MidiSystem() = default;

  // "JACK", "PipeWire" (JACK through PipeWire's libjack), "ALSA", "none"
  virtual std::string_view SystemName() const = 0;
  // The kind of system, as the table of systems (SystemTable.h) names it: "JACK" for both
  // JACK and PipeWire, "ALSA", "none".
  virtual std::string_view BackEnd() const = 0;
  // True for a system behind a server (JACK, PipeWire): its loss is a server that stopped.
  virtual bool RunsOnServer() const = 0;
  // kIn: the ports we can read from (sources); kOut: those we can write to (destinations).
  virtual std::vector<PortInfo> ListPorts(Direction direction) = 0;
  virtual std::string OwnOutputName() const = 0;  // text of the first output entry

  // Connect or disconnect; the relay's open flags are set by the caller (ThruSession), which
  // also keeps our own output (the first output entry) from ever reaching the system.
  // Disconnecting what is not connected does nothing.
  virtual bool Connect(Direction direction, const PortInfo& port) = 0;
  virtual void Disconnect(Direction direction) = 0;

  // Connects again a port that was connected and vanished, now found again by its name (`port`
  // holds its new key): kMade; kStillThere where the system has that connection already; kFailed
  // where it could not be made now (the reason noted), which is worth another try.
  enum class Reattach { kMade, kStillThere, kFailed };
  virtual Reattach Reconnect(Direction direction, const PortInfo& port) = 0;

  // Readable while changes wait for TakeChanges; -1 for a system whose ports never change.
  virtual int NotifyFd() const = 0;
  // Drains NotifyFd and reports what changed. GUI thread; never blocks.
  virtual SystemChanges TakeChanges() = 0;
  // True once the system went away: nothing is listed or relayed any more.
  virtual bool Lost() const = 0;
  // A fresh system of the same kind, for when this one is lost: null while it cannot be
  // reached (or for a kind that is never lost). A lost system lets go of what it still holds,
  // its relay path included, before the fresh one is opened. Which other kind may take its
  // place is SystemTable's to say.
  virtual std::unique_ptr<MidiSystem> Reopen() = 0;

  // Starts the relay path on the session's relay, which outlives this system. Called once,
  // before any port opens; false when the relay path cannot start (the system is then of no use).
  virtual bool AttachRelay(Relay& relay) = 0;
  // Waits until the relay path has finished any message it began before this call, so that
  // a flag just cleared is seen by everything after. Bounded (RelayHandshake.h); GUI thread.
  virtual RelayWait SyncRelay() = 0;
  // Makes the relay path run soon, if it only runs when woken (JACK runs every cycle anyway).
  virtual void WakeRelay() = 0;
  // False once the relay path can no longer run (a server that went away).
  virtual bool RelayAlive() const = 0;
  // How many times the relay path has run, where it runs in a server's cycles (JACK); empty
  // where it runs whenever woken. The GUI thread's waits follow it (RelayHandshake.h).
  virtual std::optional<uint64_t> RelayRuns() const { return std::nullopt; }
};

inline constexpr std::string_view kNoBackEnd = "none";

// A system with no ports: used when no system can be reached. It counts as lost from the start,
// so that the session looks for a system every second, as after a loss (SystemTable).
class NoMidiSystem : public MidiSystem {
 public:
  std::string_view SystemName() const override { return "none"; }
  std::string_view BackEnd() const override { return kNoBackEnd; }
  bool RunsOnServer() const override { return false; }
  std::vector<PortInfo> ListPorts(Direction) override { return {}; }
  std::string OwnOutputName() const override;
  bool Connect(Direction, const PortInfo&) override { return false; }
  void Disconnect(Direction) override {}
  Reattach Reconnect(Direction, const PortInfo&) override { return Reattach::kFailed; }
  int NotifyFd() const override { return -1; }
  SystemChanges TakeChanges() override { return {}; }
  bool Lost() const override { return true; }
  std::unique_ptr<MidiSystem> Reopen() override { return nullptr; }  // SystemTable looks
  bool AttachRelay(Relay&) override { return true; }
  RelayWait SyncRelay() override { return RelayWait::kGone; }
  void WakeRelay() override {}
  bool RelayAlive() const override { return false; }  // no relay path to wait for
};

}  // namespace varnok
