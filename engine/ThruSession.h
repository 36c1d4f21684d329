#pragma once
// The thru session: the relay, the MIDI system it runs on, the two port lists and the open
// input and output. It outlives the systems it opens, one after another. The first system may
// still be opening when the session is made (SystemOpening): the session hands it the relay at
// once and takes the system at its first use, waiting for the opening if need be.
// Input list position i is source i of the last listing; output list position 0 is our own
// output port (id -1), position k is destination k - 1. Ports are remembered as they were
// listed, so an id always means the entry the user saw.
//
// An open input or output whose port vanishes stays open: nothing arrives and nothing is
// delivered. When a port of the same lasting name comes back (MidiSystem::LastingName),
// HandleNotifications connects it again.

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "MidiSystem.h"
#include "SystemOpening.h"

namespace varnok {

// What the engine needs of a port list box: it only appends.
class PortListView {
 public:
  virtual ~PortListView() = default;
  virtual void AppendEntry(std::string_view text) = 0;
};

class ThruSession {
 public:
  explicit ThruSession(std::unique_ptr<MidiSystem> system);
  explicit ThruSession(std::unique_ptr<SystemOpening> opening);
  ~ThruSession();
  ThruSession(const ThruSession&) = delete;
  ThruSession& operator=(const ThruSession&) = delete;

  // FillPortLists in its two steps; the window selects the saved input position in between.
  void FillInputList(PortListView& list);
  void FillOutputList(PortListView& list);
  void FillPortLists(PortListView& inputs, PortListView& outputs) {
    FillInputList(inputs);
    FillOutputList(outputs);
  }

  // Each gives true on success; a failed open leaves its device closed.
  bool OpenIn(int id);
  bool OpenOut(int id);  // -1: our own output port, left unconnected
  bool CloseIn();        // false when no input was open
  bool CloseOut();       // false when no output was open

  // The chosen output is the very port the chosen input comes from (the sequencer's
  // "Midi Through" is both), or the other side of it through a bridge that shows it as two
  // JACK ports: every message would come back in, over and over. Loops through other programs,
  // cables or connections made elsewhere are not seen.
  bool WouldLoop(int in_id, int out_id) const;

  // GUI thread, when the system's NotifyFd is readable: takes its changes and re-attaches an
  // open input or output whose port has come back under its name. Gives what changed.
  SystemChanges HandleNotifications();

  // Puts a fresh system in place of a lost one; both devices must be closed. The old one goes
  // first, then the fresh one gets the relay, whose filter word and counters carry over. The
  // lists must be filled again.
  void ReplaceSystem(std::unique_ptr<MidiSystem> system);

  bool InputIsOpen() const noexcept { return input_open_; }
  bool OutputIsOpen() const noexcept { return output_open_; }

  Relay& GetRelay() noexcept { return relay_; }
  FilterFlags& Flags() noexcept { return relay_.Flags(); }
  ChannelTable ChannelFiltered() noexcept { return ChannelTable(Flags()); }
  MidiSystem& System() { return Settled(); }

  const std::vector<PortInfo>& ListedSources() const noexcept { return sources_; }
  const std::vector<PortInfo>& ListedDestinations() const noexcept { return destinations_; }

 private:
  RelayWait ReleaseSounding();
  // The system with the relay attached; NoMidiSystem when its relay path cannot start.
  std::unique_ptr<MidiSystem> Attached(std::unique_ptr<MidiSystem> system);
  std::unique_ptr<MidiSystem> Attached(OpenedSystem opened);
  // The system, once the opening it came from has ended.
  MidiSystem& Settled();

  Relay relay_;  // outlives every system: declared before system_
  std::unique_ptr<MidiSystem> system_;
  std::vector<PortInfo> sources_;
  std::vector<PortInfo> destinations_;
  std::optional<PortInfo> opened_source_;       // as chosen, renewed when re-attached
  std::optional<PortInfo> opened_destination_;  // none for our own output
  bool input_open_ = false;                     // MidiInHandle != null
  bool output_open_ = false;                    // MidiOutHandle != null
  // The first system while it opens; goes first of all, so the relay outlives its system too.
  std::unique_ptr<SystemOpening> opening_;
};

}  // namespace varnok
