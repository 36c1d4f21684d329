#pragma once
// What the settings and the preset word need of the main window: the two port lists, the 24
// filter boxes found by name (chn1..chn16, filt1..filt8) and the channel table. The window
// implements it; tests use an in-memory one. What the window says of a failure is its own.

#include <string_view>

#include "PortIdentity.h"

namespace varnok {

class PortListState {
 public:
  virtual ~PortListState() = default;
  virtual int Count() const = 0;
  virtual int Selected() const = 0;       // -1 when no entry is selected
  virtual void Select(int position) = 0;  // 0 <= position < Count()
};

class SettingsView {
 public:
  virtual ~SettingsView() = default;
  virtual PortListState& InPorts() = 0;
  virtual PortListState& OutPorts() = 0;
  // What setup.ini is to keep of the two lists: the chosen entries' positions, and who their
  // ports are where the view knows it. By default the selections, by position only.
  virtual SavedPorts PortsToKeep() {
    return {{InPorts().Selected(), {}}, {OutPorts().Selected(), {}}};
  }
  // Boxes by name. Setting a box to a tick other than its present one runs its click handler,
  // as a click by the user does; setting the tick it has does nothing.
  virtual bool IsTicked(std::string_view box) const = 0;
  virtual void SetTicked(std::string_view box, bool ticked) = 0;
  // Entry 0..15 of the channel table (channel entry + 1).
  virtual void SetChannelFiltered(int entry, bool filtered) = 0;
  // Whether the thru is to start by itself at the next start of the program; a view without a
  // relay never runs.
  virtual bool RunsAtNextStart() const { return false; }
};

}  // namespace varnok
