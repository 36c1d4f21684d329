#pragma once
// What the settings and the preset word need of the main window: the two port lists, the 24
// filter boxes found by name (chn1..chn16, filt1..filt8), the channel table and an error box.
// The window implements it; tests use an in-memory one.

#include <string_view>

namespace varnok {

class PortListState {
 public:
  virtual ~PortListState() = default;
  virtual int Count() const = 0;
  virtual int Selected() const = 0;       // -1 when no entry is selected
  virtual void Select(int position) = 0;  // 0 <= position < Count()
};

// The checks made before the chosen ports are used (by Start, and by a preset that stores
// them), in their order and with their texts: the first that fails, or null when both lists
// have an entry chosen.
inline const char* PortChoiceProblem(const PortListState& in, const PortListState& out) {
  if (in.Count() <= 0) return "No MIDI In Port!";
  if (out.Count() <= 0) return "No MIDI Out Port!";
  if (in.Selected() < 0) return "Please select MIDI In Port!";
  if (out.Selected() < 0) return "Please select MIDI Out Port!";
  return nullptr;
}

class SettingsView {
 public:
  virtual ~SettingsView() = default;
  virtual PortListState& InPorts() = 0;
  virtual PortListState& OutPorts() = 0;
  // Boxes by name. Setting a box to a tick other than its present one runs its click handler,
  // as a click by the user does; setting the tick it has does nothing.
  virtual bool IsTicked(std::string_view box) const = 0;
  virtual void SetTicked(std::string_view box, bool ticked) = 0;
  // Entry 0..15 of the channel table (channel entry + 1).
  virtual void SetChannelFiltered(int entry, bool filtered) = 0;
  // A modal box owned by the window: the given text, caption "Error!", one OK button, no icon.
  virtual void ShowError(std::string_view text) = 0;
  // Whether the thru is to start by itself at the next start of the program; a view without a
  // relay never runs.
  virtual bool RunsAtNextStart() const { return false; }
};

}  // namespace varnok
