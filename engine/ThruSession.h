#pragma once
// The thru session: the relay, the MIDI system it runs on, the two port lists and the open
// input and output. It outlives the systems it opens, one after another. The first system may
// still be opening when the session is made (SystemOpening): the session hands it the relay at
// once and takes the system at its first use, waiting for the opening if need be.
// A port id is its place in the last listing of its direction, and a list row shows it at
// RowOfPort (the one place of that rule). Ports are remembered as they were listed, so an id
// always means the entry the user saw.
//
// An open input or output whose port vanishes stays open: nothing arrives and nothing is
// delivered. When a port of the same lasting name comes back (PortInfo::lasting),
// HandleNotifications connects it again.

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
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

// The output list shows our own output port first (id kOwnOutput), then each destination; the
// input list shows each source. So input row r is source r, output row k is destination k - 1.
inline constexpr int kOwnOutput = -1;
constexpr int PortOfRow(Direction direction, int row) {
  return direction == Direction::kOut ? row - 1 : row;
}
constexpr int RowOfPort(Direction direction, int id) {
  return direction == Direction::kOut ? id + 1 : id;
}

class ThruSession {
 public:
  explicit ThruSession(std::unique_ptr<MidiSystem> system);
  explicit ThruSession(std::unique_ptr<SystemOpening> opening);
  // Waits for the ending thread, if End left one (see End).
  ~ThruSession();
  ThruSession(const ThruSession&) = delete;
  ThruSession& operator=(const ThruSession&) = delete;

  // Lists the direction's ports anew into `list` (the output list with our own port first).
  // The window selects the saved input position before it fills the output list.
  void FillList(Direction direction, PortListView& list);
  void FillPortLists(PortListView& inputs, PortListView& outputs) {
    FillList(Direction::kIn, inputs);
    FillList(Direction::kOut, outputs);
  }

  // Open gives true on success (a failed open leaves its side closed); the id of the output is
  // kOwnOutput for our own output port, left unconnected. Close gives false when that side
  // was not open.
  bool Open(Direction direction, int id);
  bool Close(Direction direction);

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

  // The program's end, once: closes both sides (the output with its release of sounding notes)
  // and lets go of the system (a first one still opening too) on a thread of its own, waiting at
  // most `limit` for it. False when the system did not let go in time (a JACK server that hangs
  // takes a request and never answers): the ending thread still works on the session, so the
  // process must then end at once, with _exit, and touch nothing of the session before, nor
  // destroy it. Either way the session holds no system from then on, and looks for none.
  bool End(std::chrono::milliseconds limit);

  bool IsOpen(Direction direction) const noexcept { return open_[Side(direction)]; }

  Relay& GetRelay() noexcept { return relay_; }
  FilterFlags& Flags() noexcept { return relay_.Flags(); }
  ChannelTable ChannelFiltered() noexcept { return ChannelTable(Flags()); }
  MidiSystem& System() { return Settled(); }

  // The ports of the direction's last listing, by id.
  const std::vector<PortInfo>& Listed(Direction direction) const noexcept {
    return listed_[Side(direction)];
  }

 private:
  RelayWait ReleaseSounding();
  // The system with the relay attached; NoMidiSystem when its relay path cannot start.
  std::unique_ptr<MidiSystem> Attached(std::unique_ptr<MidiSystem> system);
  std::unique_ptr<MidiSystem> Attached(OpenedSystem opened);
  // The system, once the opening it came from has ended.
  MidiSystem& Settled();

  Relay relay_;  // outlives every system: declared before system_
  std::unique_ptr<MidiSystem> system_;
  static constexpr int Side(Direction direction) { return direction == Direction::kIn ? 0 : 1; }
  std::vector<PortInfo> listed_[2];
  std::optional<PortInfo> opened_[2];  // as chosen, renewed when re-attached; none: our own output
  bool open_[2] = {false, false};
  // The first system while it opens; goes first of all, so the relay outlives its system too.
  std::unique_ptr<SystemOpening> opening_;
  std::thread ending_;  // End's; joinable after an End that gave up on it
};

}  // namespace varnok
