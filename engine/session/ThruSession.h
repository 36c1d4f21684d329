#pragma once
// The thru session: the relay, the MIDI system it runs on, the two port lists, the open input
// and output, and the policy that every front end shares. It outlives the systems it opens, one
// after another. The first system may still be opening when the session is made
// (SystemOpening): the session hands it the relay at once and takes the system at its first
// use, waiting for the opening if need be.
//
// The ports (ThruSession.cpp). A port id is its place in the last listing of its direction, and
// a list row shows it at RowOfPort (the one place of that rule). An open input or output whose
// port vanishes stays open: nothing arrives and nothing is delivered; when the port comes back
// (found by ChosenPort's rule) it is connected again.
//
// The policy (SessionPolicy.cpp):
// - The chosen port of each list is kept by who it is (ChosenPort): wherever it stands in a new
//   listing it is chosen there, and while it is away nothing is chosen in its place.
// - While the thru is stopped the lists are made anew on every change of the ports; while it
//   runs they stay as the user saw them, and are made anew when it stops.
// - A thru that is meant to run but does not (it ran when the program last ended, or its MIDI
//   system went away under it) waits, and starts by itself as soon as both chosen ports are
//   listed. The user's own Start or Stop, or another port chosen, ends the waiting.
// - A lost system (a JACK or PipeWire server that stopped) is opened again once it can be, and a
//   better kind of system (SystemTable: JACK where the sequencer stood in for it) takes the
//   place of the present one, both only while the thru is stopped, on the front end's ticks.
//
// A front end shows that state and feeds the session the user's actions; it hears of the
// session's own changes through ThruEvents, and drives it with two things from its event loop:
// Notified when WatchFd is readable, and Tick every kTickInterval while NeedsTicks. Everything
// runs on the GUI thread.

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "ChosenPort.h"
#include "MidiSystem.h"
#include "SystemOpening.h"
#include "SystemTable.h"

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

// Why a Start did not start the thru, in the order the checks are made.
enum class StartProblem {
  kNone,
  kNoInputs,       // the input list is empty
  kNoInputChosen,  // no input chosen, or the chosen one is away
  kNoOutputChosen,
  kLoop,          // the output leads straight back into the input (WouldLoop)
  kInputFailed,   // the input did not open
  kOutputFailed,  // the output did not open (the input is closed again)
};

// What the session tells its front end. Each call comes once the session's state is whole, at
// the end of the operation that made the change; a front end that answers with a modal loop
// (a message box) must not run it inside the call, since the session's own ticks and
// notifications go on in that loop.
class ThruEvents {
 public:
  virtual ~ThruEvents() = default;
  // The lists were made anew: show Listed() again, with ChosenRow() chosen in each.
  virtual void ListsChanged() = 0;
  // Running() or Waiting() changed.
  virtual void StateChanged() = 0;
  // The system went away; `was_running`: it stopped the running thru, which waits now.
  virtual void SystemLost(const MidiSystem& lost, bool was_running) = 0;
  // Another system is in place, or the present one was lost: WatchFd and NeedsTicks may differ.
  virtual void SystemChanged() = 0;
  // A start the session made by itself (a resume) failed at `problem`; it waits no longer.
  virtual void ResumeFailed(StartProblem problem) = 0;
  // While the thru runs: the port of one side went away (nothing passes there until it comes
  // back), or came back and was connected again.
  virtual void PresenceChanged(Direction direction, bool present) = 0;
};

class ThruSession {
 public:
  // `systems`: the kinds of system to move to (a lost one's again, or a better one); with no
  // kinds, only a lost system of its own kind is opened again.
  // The best system of `systems` that can be reached, opened on a thread of its own
  // (SystemOpening) from now on: the program's own session.
  explicit ThruSession(SystemTable systems);
  explicit ThruSession(std::unique_ptr<MidiSystem> system, SystemTable systems = SystemTable({}));
  explicit ThruSession(std::unique_ptr<SystemOpening> opening,
                       SystemTable systems = SystemTable({}));
  // Waits for the ending thread, if End left one (see End).
  ~ThruSession();
  ThruSession(const ThruSession&) = delete;
  ThruSession& operator=(const ThruSession&) = delete;

  // ---- the ports ----

  // Lists the direction's ports anew into `list` (the output list with our own port first), and
  // finds the chosen port in it. The window selects the saved input before it fills the output.
  void FillList(Direction direction, PortListView& list);
  void FillPortLists(PortListView& inputs, PortListView& outputs) {
    FillList(Direction::kIn, inputs);
    FillList(Direction::kOut, outputs);
  }
  // Shows the direction's last listing in `list`, without listing anew.
  void ShowList(Direction direction, PortListView& list) const;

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

  // Takes the system's changes and re-attaches an open input or output whose port has come
  // back. Gives what changed. Notified does this and the rest; tests of the ports alone call it.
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
  // End within kEndLimit, or else the process ends here with `status`: what a front end does
  // once setup.ini is saved.
  void EndOrExit(int status);
  // How long the MIDI side gets to end. A healthy system lets go within a few of its cycles,
  // and after a server's loss within the 2 s that jackd's libjack takes to end its thread; one
  // that has not by then hangs, and nothing worth waiting for is left.
  static constexpr std::chrono::milliseconds kEndLimit{3000};

  bool IsOpen(Direction direction) const noexcept { return open_[Index(direction)]; }

  Relay& GetRelay() noexcept { return relay_; }
  FilterFlags& Flags() noexcept { return relay_.Flags(); }
  ChannelTable ChannelFiltered() noexcept { return ChannelTable(Flags()); }
  MidiSystem& System() { return Settled(); }

  // The ports of the direction's last listing, by id.
  const std::vector<PortInfo>& Listed(Direction direction) const noexcept {
    return listed_[Index(direction)];
  }

  // ---- the policy ----

  void SetEvents(ThruEvents* events) { events_ = events; }

  // The choices setup.ini holds, for the first listing and every one after; `resume`: the thru
  // ran when the program last ended, and is to start by itself once both ports are listed.
  void Restore(const SavedPorts& saved, bool resume);
  // Starts a resumed thru if both its ports are listed now; a front end calls it once it has
  // shown the first lists (later listings try by themselves).
  void ResumeIfListed();
  // Lists both directions anew and finds the chosen ports: the first listing of a front end
  // without list boxes. Tells ListsChanged.
  void ListAnew();
  // The choices as setup.ini holds them again (it was read anew): a direction whose choice
  // differs from the present one is chosen anew. A running thru moves that side to its new port
  // and leaves the other open, so that what passes there is not interrupted (a new input first
  // releases what the old one left sounding); with the new port away, it stops and waits for it.
  void Rechoose(const SavedPorts& saved);

  // The user chose the entry at `row` of a list (-1: none). Ends the waiting.
  void Choose(Direction direction, int row);
  // Where the chosen port stands in the list, or -1 (nothing chosen, or its port is away).
  int ChosenRow(Direction direction) const { return rows_[Index(direction)]; }
  // Who is chosen (unknown for our own output, or a position not yet listed); null for nothing.
  const PortIdentity* ChosenIdentity(Direction direction) const;
  // What setup.ini is to keep of the two choices.
  SavedPorts Kept() const;

  // The user's Start: the chosen ports are opened and the thru runs, or the first problem is
  // given and it stays stopped. Ends the waiting either way. A lost system is tried once more
  // first, and lists that could not follow the ports while the thru ran are made anew.
  StartProblem Start();
  // The user's Stop: both sides closed (a Note Off for what sounds first); false when one of
  // them was found closed. Ends the waiting.
  bool Stop();
  // The user acted otherwise (a front end's own check refused a Start): the waiting ends.
  void EndWaiting();
  bool Running() const { return running_; }
  // Meant to run, but not running: starts by itself once both chosen ports are listed.
  bool Waiting() const { return resume_ && !running_; }
  // What setup.ini keeps as the running state: running, or waiting to.
  bool MeantToRun() const { return running_ || resume_; }

  // The descriptor that is readable while the system has news (-1: none to watch); call
  // Notified then.
  int WatchFd();
  void Notified();
  // While true, Tick every kTickInterval: a lost system to open again, a better one to look
  // for, or a port that came back under a running thru whose connection failed (tried again).
  // A present JACK server says itself when it goes, so a program with one never ticks for it.
  // Asked again after every Notified and Tick.
  bool NeedsTicks();
  void Tick();
  static constexpr std::chrono::milliseconds kTickInterval{1000};

 private:
  RelayWait ReleaseSounding();
  // The system with the relay attached; NoMidiSystem when its relay path cannot start.
  std::unique_ptr<MidiSystem> Attached(std::unique_ptr<MidiSystem> system);
  std::unique_ptr<MidiSystem> Attached(OpenedSystem opened);
  // The system, once the opening it came from has ended.
  MidiSystem& Settled();
  // Lists a direction anew and finds its chosen port.
  void List(Direction direction);
  // An open side whose port came back is connected again, where it is listed.
  void Reattach(Direction direction);

  // The policy's steps (SessionPolicy.cpp).
  StartProblem StartChosen();
  bool MoveSide(Direction direction);  // a running side to its new choice
  void SystemGone();
  void Switch(std::unique_ptr<MidiSystem> fresh);
  void TryResume();
  void StopToWait();
  void TellPresence(const bool (&before)[2]);

  static constexpr int Index(Direction direction) { return direction == Direction::kIn ? 0 : 1; }

  Relay relay_;  // outlives every system: declared before system_
  std::unique_ptr<MidiSystem> system_;
  SystemTable systems_;
  std::vector<PortInfo> listed_[2];
  std::optional<PortInfo> opened_[2];  // as chosen, renewed when re-attached; none: our own output
  bool open_[2] = {false, false};
  bool present_[2] = {true, true};         // an open side's port is listed (HandleNotifications)
  bool reattach_due_[2] = {false, false};  // its port is back, but the connection failed
  ChosenPort chosen_[2];
  int rows_[2] = {-1, -1};
  bool running_ = false;
  bool resume_ = false;
  bool stale_ = false;         // the ports changed while the lists had to stay
  bool loss_handled_ = false;  // for the present system
  ThruEvents* events_ = nullptr;
  // The first system while it opens; goes first of all, so the relay outlives its system too.
  std::unique_ptr<SystemOpening> opening_;
  std::thread ending_;  // End's; joinable after an End that gave up on it
};

}  // namespace varnok
