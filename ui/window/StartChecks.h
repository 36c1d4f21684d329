#pragma once
// Start's checks of the chosen ports, in their order and with their texts: the window's, made by
// Start and, before it packs them, by a preset (PresetEncode).

#include "WindowControls.h"

namespace varnok {

inline constexpr const char* kNoInPortText = "No MIDI In Port!";
inline constexpr const char* kNoOutPortText = "No MIDI Out Port!";
inline constexpr const char* kSelectInPortText = "Please select MIDI In Port!";
inline constexpr const char* kSelectOutPortText = "Please select MIDI Out Port!";
// What a port that did not open says first.
inline constexpr const char* kInPortErrorText = "MIDI In port error!";
inline constexpr const char* kOutPortErrorText = "MIDI Out port error!";

// The first check that fails, or null when both lists have an entry chosen.
inline const char* FirstStartProblem(const PortListState& in, const PortListState& out) {
  if (in.Count() <= 0) return kNoInPortText;
  if (out.Count() <= 0) return kNoOutPortText;
  if (in.Selected() < 0) return kSelectInPortText;
  if (out.Selected() < 0) return kSelectOutPortText;
  return nullptr;
}

}  // namespace varnok
