#pragma once
// The device ports of the window: the two port lists and the open input and output.
// Input list position i is source i of the last listing; output list position 0 is our own
// output port (id -1), position k is destination k - 1. Ports are remembered as they were
// listed, so an id always means the entry the user saw.

#include <memory>
#include <string_view>
#include <vector>

#include "MidiSystem.h"

namespace varnok {

// What the engine needs of a port list box: it only appends.
class PortListView {
 public:
  virtual ~PortListView() = default;
  virtual void AppendEntry(std::string_view text) = 0;
};

class MidiPorts {
 public:
  explicit MidiPorts(std::unique_ptr<MidiSystem> system);
  ~MidiPorts();
  MidiPorts(const MidiPorts&) = delete;
  MidiPorts& operator=(const MidiPorts&) = delete;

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

  bool InputIsOpen() const noexcept { return input_open_; }
  bool OutputIsOpen() const noexcept { return output_open_; }

  FilterFlags& Flags() noexcept { return system_->GetRelay().Flags(); }
  ChannelTable ChannelFiltered() noexcept { return ChannelTable(Flags()); }
  MidiSystem& System() noexcept { return *system_; }

  const std::vector<PortInfo>& ListedSources() const noexcept { return sources_; }
  const std::vector<PortInfo>& ListedDestinations() const noexcept { return destinations_; }

 private:
  std::unique_ptr<MidiSystem> system_;
  std::vector<PortInfo> sources_;
  std::vector<PortInfo> destinations_;
  bool input_open_ = false;   // MidiInHandle != null
  bool output_open_ = false;  // MidiOutHandle != null
};

}  // namespace varnok
