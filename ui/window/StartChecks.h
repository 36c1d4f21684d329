#pragma once
// Start's checks of the chosen ports, in their order and with their texts: the window's, made by
// Start and, before it packs them, by a preset (PresetEncode).

#include "WindowControls.h"

namespace varnok {

// The first check that fails, or null when both lists have an entry chosen.
inline const char* FirstStartProblem(const PortListState& in, const PortListState& out) {
  if (in.Count() <= 0) return "No MIDI In Port!";
  if (out.Count() <= 0) return "No MIDI Out Port!";
  if (in.Selected() < 0) return "Please select MIDI In Port!";
  if (out.Selected() < 0) return "Please select MIDI Out Port!";
  return nullptr;
}

}  // namespace varnok
