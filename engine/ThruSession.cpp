#include "ThruSession.h"

#include <cassert>
#include <utility>

namespace varnok {

ThruSession::ThruSession(std::unique_ptr<MidiSystem> system)
    : system_(Attached(std::move(system))) {}

ThruSession::ThruSession(std::unique_ptr<SystemOpening> opening) : opening_(std::move(opening)) {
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
  }
  return *system_;
}

ThruSession::~ThruSession() {
  CloseIn();
  CloseOut();
}

void ThruSession::FillInputList(PortListView& list) {
  sources_ = Settled().ListSources();
  for (const auto& p : sources_) list.AppendEntry(p.name);
}

void ThruSession::FillOutputList(PortListView& list) {
  destinations_ = Settled().ListDestinations();
  list.AppendEntry(system_->OwnOutputName());
  for (const auto& p : destinations_) list.AppendEntry(p.name);
}

bool ThruSession::OpenIn(int id) {
  if (input_open_ || id < 0 || static_cast<std::size_t>(id) >= sources_.size()) return false;
  relay_.ResetStream();
  if (!Settled().ConnectSource(sources_[static_cast<std::size_t>(id)])) return false;
  relay_.SetInputOpen(true);
  opened_source_ = sources_[static_cast<std::size_t>(id)];
  input_open_ = true;
  return true;
}

bool ThruSession::OpenOut(int id) {
  if (output_open_ || id < -1 || id >= static_cast<int>(destinations_.size())) return false;
  const PortInfo* dest = id < 0 ? nullptr : &destinations_[static_cast<std::size_t>(id)];
  // Our own output is left for the user to patch: nothing to connect.
  if (dest && !Settled().ConnectDestination(*dest)) return false;
  relay_.SetOutputOpen(true);
  opened_destination_ = dest ? std::optional<PortInfo>(*dest) : std::nullopt;
  output_open_ = true;
  return true;
}

bool ThruSession::CloseIn() {
  if (!input_open_) return false;
  relay_.SetInputOpen(false);
  system_->SyncRelay();  // nothing taken in after this point
  system_->DisconnectSource();
  opened_source_.reset();
  input_open_ = false;
  return true;
}

bool ThruSession::CloseOut() {
  if (!output_open_) return false;
  ReleaseSounding();  // no note left hanging on the synth
  relay_.SetOutputOpen(false);
  system_->SyncRelay();  // nothing sent after this point
  system_->DisconnectDestination();
  opened_destination_.reset();
  output_open_ = false;
  return true;
}

// Has the relay path send a Note Off for each note it left sounding and CC 64 = 0 for each
// pedal it left down, and waits for that (bounded), before the output closes.
RelayWait ThruSession::ReleaseSounding() {
  const uint32_t ticket = relay_.RequestRelease();
  system_->WakeRelay();
  return WaitForRelay([&] { return relay_.ReleaseDone(ticket); },
                      [&] { return system_->RelayAlive(); });
}

namespace {

const PortInfo* FindLasting(const MidiSystem& system, const std::vector<PortInfo>& ports,
                            const PortInfo& port) {
  const std::string wanted = system.LastingName(port);
  for (const auto& p : ports)
    if (system.LastingName(p) == wanted) return &p;
  return nullptr;
}

}  // namespace

bool ThruSession::WouldLoop(int in_id, int out_id) const {
  if (in_id < 0 || static_cast<std::size_t>(in_id) >= sources_.size()) return false;
  if (out_id < 0 || static_cast<std::size_t>(out_id) >= destinations_.size()) return false;
  const PortInfo& in = sources_[static_cast<std::size_t>(in_id)];
  const PortInfo& out = destinations_[static_cast<std::size_t>(out_id)];
  return in.key == out.key || (!in.bridged_from.empty() && in.bridged_from == out.bridged_from);
}

SystemChanges ThruSession::HandleNotifications() {
  const SystemChanges changes = Settled().TakeChanges();
  if (!changes.ports || changes.lost || system_->Lost()) return changes;
  // A vanished port leaves its connection dead; a port of the same name may be its return.
  if (input_open_ && opened_source_) {
    const auto listed = system_->ListSources();
    if (const PortInfo* back = FindLasting(*system_, listed, *opened_source_))
      if (system_->ReconnectSource(*back)) opened_source_ = *back;
  }
  if (output_open_ && opened_destination_) {
    const auto listed = system_->ListDestinations();
    if (const PortInfo* back = FindLasting(*system_, listed, *opened_destination_))
      if (system_->ReconnectDestination(*back)) opened_destination_ = *back;
  }
  return changes;
}

void ThruSession::ReplaceSystem(std::unique_ptr<MidiSystem> system) {
  assert(!input_open_ && !output_open_);
  if (!system) return;
  Settled();
  system_.reset();      // its relay path ends before the fresh one's begins
  relay_.ForgetPath();  // the fresh system never sounded what the old one did
  system_ = Attached(std::move(system));
  sources_.clear();
  destinations_.clear();
}

}  // namespace varnok
