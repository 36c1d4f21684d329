#include "ThruSession.h"

#include <unistd.h>

#include <cassert>
#include <cstdio>
#include <future>
#include <string>
#include <system_error>
#include <utility>

#include "Diagnostics.h"

namespace varnok {

ThruSession::ThruSession(SystemTable systems)
    : ThruSession(SystemOpening::Start([systems] { return systems.OpenBest(); }), systems) {}

ThruSession::ThruSession(std::unique_ptr<MidiSystem> system, SystemTable systems)
    : system_(Attached(std::move(system))), systems_(std::move(systems)) {}

ThruSession::ThruSession(std::unique_ptr<SystemOpening> opening, SystemTable systems)
    : systems_(std::move(systems)), opening_(std::move(opening)) {
  opening_->Attach(relay_);
}

std::unique_ptr<MidiSystem> ThruSession::Attached(std::unique_ptr<MidiSystem> system) {
  const bool attached = system->AttachRelay(relay_);
  return Attached(OpenedSystem{std::move(system), attached});
}

std::unique_ptr<MidiSystem> ThruSession::Attached(OpenedSystem opened) {
  if (opened.attached) return std::move(opened.system);
  auto none = std::make_unique<NoMidiSystem>();
  none->AttachRelay(relay_);
  return none;
}

MidiSystem& ThruSession::Settled() {
  if (opening_) {
    system_ = Attached(opening_->Take());
    opening_.reset();
    ReportFailures();  // the opening thread's
  }
  return *system_;
}

ThruSession::~ThruSession() {
  if (ending_.joinable()) ending_.join();
  Close(Direction::kIn);
  Close(Direction::kOut);
}

namespace {

// What an ended session holds in place of its system: nothing to list or connect, never lost,
// and of a kind that no SystemTable holds, so that nothing is looked for in its place (a look
// could open a client on the very server that hangs).
class EndedSystem final : public NoMidiSystem {
 public:
  std::string_view BackEnd() const override { return "ended"; }
  std::string OwnOutputName() const override { return "No MIDI system (the program ends)"; }
  bool Lost() const override { return false; }
};

}  // namespace

// The ending thread does what the GUI thread would, while the GUI thread waits and touches
// nothing: the future's readiness hands everything back, as the thread's start handed it over.
bool ThruSession::End(std::chrono::milliseconds limit) {
  assert(!ending_.joinable());
  std::promise<void> done;
  std::future<void> ended = done.get_future();
  try {
    ending_ = std::thread([this, done = std::move(done)]() mutable {
      Close(Direction::kIn);
      Close(Direction::kOut);
      opening_.reset();  // waits for the opening thread, and closes a system nobody took
      system_ = std::make_unique<EndedSystem>();  // the old one closes its client here
      ReportFailures();
      done.set_value();
    });
  } catch (const std::system_error& error) {
    NoteFailure(std::string("no thread to end the MIDI system on: ") + error.what());
    ReportFailures();
    return false;
  }
  if (ended.wait_for(limit) != std::future_status::ready) {
    NoteFailure("the MIDI system did not let go within " + std::to_string(limit.count()) +
                " ms: the program ends without it");
    ReportFailures();
    return false;
  }
  ending_.join();
  return true;
}

// setup.ini is saved by now: a MIDI system that does not let go in time costs nothing of the
// user's, and the program ends here, running no destructor, since the ending thread still
// works on the session. Only stdout is flushed (stderr has no buffer): fflush(nullptr) would
// also wait for every stream's lock, which the ending thread may hold.
void ThruSession::EndOrExit(int status) {
  if (End(kEndLimit)) return;
  std::fflush(stdout);
  ::_exit(status);
}

void ThruSession::List(Direction direction) {
  auto& listed = listed_[Index(direction)];
  listed = Settled().ListPorts(direction);
  rows_[Index(direction)] = chosen_[Index(direction)].Resolve(direction, listed);
}

void ThruSession::FillList(Direction direction, PortListView& list) {
  List(direction);
  ShowList(direction, list);
}

void ThruSession::ShowList(Direction direction, PortListView& list) const {
  if (direction == Direction::kOut) list.AppendEntry(system_->OwnOutputName());
  for (const auto& p : listed_[Index(direction)]) list.AppendEntry(p.name);
}

bool ThruSession::Open(Direction direction, int id) {
  const auto& listed = listed_[Index(direction)];
  const int first = direction == Direction::kOut ? kOwnOutput : 0;
  const char* side = direction == Direction::kIn ? "input" : "output";
  if (open_[Index(direction)] || id < first || id >= static_cast<int>(listed.size())) {
    NoteFailure(
        std::string("the ") + side +
        (open_[Index(direction)] ? " is open already" : " list has no port " + std::to_string(id)));
    ReportFailures();
    return false;
  }
  const PortInfo* port = id < 0 ? nullptr : &listed[static_cast<std::size_t>(id)];
  if (direction == Direction::kIn) relay_.ResetStream();
  // Our own output is left for the user to patch: nothing to connect.
  if (port && !Settled().Connect(direction, *port)) {
    ReportFailures();
    return false;
  }
  if (direction == Direction::kIn)
    relay_.SetInputOpen(true);
  else
    relay_.SetOutputOpen(true);
  opened_[Index(direction)] = port ? std::optional<PortInfo>(*port) : std::nullopt;
  open_[Index(direction)] = true;
  present_[Index(direction)] = true;
  return true;
}

bool ThruSession::Close(Direction direction) {
  if (!open_[Index(direction)]) return false;
  if (direction == Direction::kIn) {
    relay_.SetInputOpen(false);
  } else {
    // No note left hanging on the synth.
    if (ReleaseSounding() == RelayWait::kTimedOut)
      NoteFailure("the relay did not answer in time: notes may be left sounding");
    relay_.SetOutputOpen(false);
  }
  // Nothing taken in or sent after this point.
  if (system_->SyncRelay() == RelayWait::kTimedOut)
    NoteFailure("the relay did not answer in time: a message may have gone out after the stop");
  system_->Disconnect(direction);
  ReportFailures();
  opened_[Index(direction)].reset();
  open_[Index(direction)] = false;
  return true;
}

// Has the relay path send a Note Off for each note it left sounding and CC 64 = 0 for each
// pedal it left down, and waits for that (bounded), before the output closes.
RelayWait ThruSession::ReleaseSounding() {
  const uint32_t ticket = relay_.RequestRelease();
  system_->WakeRelay();
  return WaitForRelay([&] { return relay_.ReleaseDone(ticket); },
                      [&] { return system_->RelayAlive(); }, [&] { return system_->RelayRuns(); });
}

bool ThruSession::WouldLoop(int in_id, int out_id) const {
  const auto& sources = Listed(Direction::kIn);
  const auto& destinations = Listed(Direction::kOut);
  if (in_id < 0 || static_cast<std::size_t>(in_id) >= sources.size()) return false;
  if (out_id < 0 || static_cast<std::size_t>(out_id) >= destinations.size()) return false;
  const PortInfo& in = sources[static_cast<std::size_t>(in_id)];
  const PortInfo& out = destinations[static_cast<std::size_t>(out_id)];
  return in.key == out.key || (!in.bridged_from.empty() && in.bridged_from == out.bridged_from);
}

SystemChanges ThruSession::HandleNotifications() {
  const SystemChanges changes = Settled().TakeChanges();
  if (!changes.ports || changes.lost || system_->Lost()) return changes;
  // A vanished port leaves its connection dead; a port found by its names may be its return.
  for (const Direction direction : kDirections) Reattach(direction);
  ReportFailures();  // a reconnection that failed says why
  return changes;
}

void ThruSession::Reattach(Direction direction) {
  auto& opened = opened_[Index(direction)];
  reattach_due_[Index(direction)] = false;
  if (!open_[Index(direction)] || !opened) return;
  const auto listed = system_->ListPorts(direction);
  const int back = FindListed(listed, {opened->lasting, opened->name});
  present_[Index(direction)] = back >= 0;
  if (back < 0) return;
  const PortInfo& port = listed[static_cast<std::size_t>(back)];
  switch (system_->Reconnect(direction, port)) {
    case MidiSystem::Reattach::kMade:
      opened = port;
      break;
    case MidiSystem::Reattach::kStillThere:
      break;
    case MidiSystem::Reattach::kFailed:
      reattach_due_[Index(direction)] = true;  // tried again at the next tick
      break;
  }
}

void ThruSession::ReplaceSystem(std::unique_ptr<MidiSystem> system) {
  assert(!open_[0] && !open_[1]);
  if (!system) return;
  Settled();
  system_.reset();      // its relay path ends before the fresh one's begins
  relay_.ForgetPath();  // the fresh system never sounded what the old one did
  system_ = Attached(std::move(system));
  for (auto& listed : listed_) listed.clear();
  rows_[0] = rows_[1] = -1;
  ReportFailures();
}

}  // namespace varnok
