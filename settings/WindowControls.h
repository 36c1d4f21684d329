#pragma once
// What the settings and the preset word need of the main window: the two port lists, the 24
// filter boxes as one word in the relay's layout (FilterFlags.h: bit 7 + n is box chn<n>, bit
// n - 1 box filt<n>), and the channel table. The window implements it; tests use an in-memory
// one. What the window says of a failure is its own.

#include <cstdint>

#include "PortIdentity.h"

namespace varnok {

class PortListState {
 public:
  virtual ~PortListState() = default;
  virtual int Count() const = 0;
  virtual int Selected() const = 0;       // -1 when no entry is selected
  virtual void Select(int position) = 0;  // 0 <= position < Count()
};

class WindowControls {
 public:
  virtual ~WindowControls() = default;
  virtual PortListState& InPorts() = 0;
  virtual PortListState& OutPorts() = 0;
  // The ticks of the 24 boxes.
  virtual uint32_t FilterWord() const = 0;
  // Ticks the boxes chn1..chn16, then filt1..filt8, as `word` says. A box set to a tick other
  // than its present one runs its click handler, as a click by the user does; one set to the
  // tick it has runs nothing.
  virtual void SetFilterWord(uint32_t word) = 0;
  // Sets every entry of the channel table from the channel bits of `word`.
  virtual void SetChannelTable(uint32_t word) = 0;
  // Whether the thru is to start by itself at the next start of the program; a window without
  // a relay never runs.
  virtual bool RunsAtNextStart() const { return false; }
  // What setup.ini is to keep of the two lists: the chosen entries' positions, and who their
  // ports are where the window knows it. By default the selections, by position only.
  virtual SavedPorts PortsToKeep() {
    return {{InPorts().Selected(), {}}, {OutPorts().Selected(), {}}};
  }
};

}  // namespace varnok
