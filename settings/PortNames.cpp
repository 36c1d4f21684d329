/*
 * Carries the names of the two ports between INI text and SavedPorts. Both directions share one
 * slot order: side 0 is input and side 1 output, and side s uses slots 2s (lasting) and 2s + 1
 * (shown), so kKeys must keep that order.
 */
#include "PortNames.h"

#include <array>

namespace varnok {
namespace {

constexpr std::array<std::string_view, 4> kKeys = {"MIDIINPORT", "MIDIINNAME", "MIDIOUTPORT",
                                                   "MIDIOUTNAME"};

std::vector<std::optional<std::string>> Stored(std::string_view text) {
  std::array<ini::KeyRef, kKeys.size()> refs;
  for (std::size_t i = 0; i < kKeys.size(); ++i) refs[i] = {kPortNamesSection, kKeys[i]};
  return ini::Read(text, refs);
}

bool FitsOnALine(const PortIdentity& identity) {
  for (const std::string* name : {&identity.lasting, &identity.shown})
    if (name->find_first_of("\r\n") != std::string::npos) return false;
  return true;
}

}  // namespace

void ReadPortNames(std::string_view text, SavedPorts& ports) {
  const auto values = Stored(text);
  SavedPort* const sides[2] = {&ports.input, &ports.output};
  for (std::size_t side = 0; side < 2; ++side)
    sides[side]->identity = {values[2 * side].value_or(""), values[2 * side + 1].value_or("")};
}

PortNameEntries::PortNameEntries(std::string_view text, const SavedPorts& ports) {
  const PortIdentity* const sides[2] = {&ports.input.identity, &ports.output.identity};
  bool named = false;
  for (std::size_t side = 0; side < 2; ++side) {
    // A skipped side keeps its two values empty, which clears an older pair when the other side is
    // written. A line break in either name drops both.
    if (!sides[side]->Known() || !FitsOnALine(*sides[side])) continue;
    values_[2 * side] = ini::AsValueText(sides[side]->lasting);
    values_[2 * side + 1] = ini::AsValueText(sides[side]->shown);
    named = true;
  }
  // With no name to write, any of the four keys already present, even an empty one, gets all four
  // written empty, so a stale name cannot outlive a choice by position.
  if (!named) {
    bool had_section = false;
    for (const auto& value : Stored(text)) had_section = had_section || value.has_value();
    if (!had_section) return;
  }
  for (std::size_t i = 0; i < kKeys.size(); ++i)
    entries_.push_back({kPortNamesSection, kKeys[i], values_[i]});
}

}  // namespace varnok
