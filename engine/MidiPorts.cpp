/*
 * Lists the ports a MidiSystem offers and opens at most one input and one output among them. The
 * fill calls store the listing that the open calls index, so a list must be filled before its ids
 * can open; only output id -1 needs none. A close shuts the relay's side first and disconnects the
 * device last.
 */
#include "MidiPorts.h"

#include <utility>

namespace varnok {

MidiPorts::MidiPorts(std::unique_ptr<MidiSystem> system) : system_(std::move(system)) {}

MidiPorts::~MidiPorts() {
  CloseIn();
  CloseOut();
}

void MidiPorts::FillInputList(PortListView& list) {
  sources_ = system_->ListSources();
  for (const auto& p : sources_) list.AppendEntry(p.name);
}

void MidiPorts::FillOutputList(PortListView& list) {
  destinations_ = system_->ListDestinations();
  list.AppendEntry(system_->OwnOutputName());
  for (const auto& p : destinations_) list.AppendEntry(p.name);
}

bool MidiPorts::OpenIn(int id) {
  if (input_open_ || id < 0 || static_cast<std::size_t>(id) >= sources_.size()) return false;
  Relay& relay = system_->GetRelay();
  // Runs before the connect, so the reset cannot fall in the middle of what the new source sends.
  relay.ResetStream();
  if (!system_->ConnectSource(sources_[static_cast<std::size_t>(id)])) return false;
  relay.SetInputOpen(true);
  input_open_ = true;
  return true;
}

bool MidiPorts::OpenOut(int id) {
  // With three destinations, ids -1 to 2 pass. The size is cast to int because -1 compared with an
  // unsigned size would become a huge number.
  if (output_open_ || id < -1 || id >= static_cast<int>(destinations_.size())) return false;
  const PortInfo* dest = id < 0 ? nullptr : &destinations_[static_cast<std::size_t>(id)];
  if (!system_->ConnectDestination(dest)) return false;
  system_->GetRelay().SetOutputOpen(true);
  output_open_ = true;
  return true;
}

bool MidiPorts::CloseIn() {
  if (!input_open_) return false;
  system_->GetRelay().SetInputOpen(false);
  system_->SyncRelay();  // nothing taken in after this point
  system_->DisconnectSource();
  input_open_ = false;
  return true;
}

bool MidiPorts::CloseOut() {
  if (!output_open_) return false;
  // Comes while the output is still open and connected, since the release has to go out through
  // it.
  system_->ReleaseSounding();  // no note left hanging on the synth
  system_->GetRelay().SetOutputOpen(false);
  system_->SyncRelay();  // nothing sent after this point
  system_->DisconnectDestination();
  output_open_ = false;
  return true;
}

}  // namespace varnok
