#pragma once
// The preset word: the whole setup in 32 bits.
//
//   bits 31-28  input position (0..15)     bits 23-8  chn1..chn16 ticked (bit 7 + n)
//   bits 27-24  output position (0..15)    bits  7-0  filt1..filt8 ticked (bit n - 1)
//
// The low 24 bits are the relay's FilterFlags word. Positions are places in the lists at the
// time of packing, not devices.

#include <cstdint>

#include "FilterBoxes.h"
#include "SettingsView.h"

namespace varnok {

constexpr int kPresetPositions = 16;  // positions 0..15 fit in a field

struct PresetFields {
  int input = 0;
  int output = 0;
  uint32_t flags = 0;  // FilterFlags layout
  bool operator==(const PresetFields&) const = default;
};

// Positions must lie in 0..15; only the low four bits of each are packed.
constexpr uint32_t PackPreset(const PresetFields& f) noexcept {
  return (static_cast<uint32_t>(f.input) & 0xFu) << 28 |
         (static_cast<uint32_t>(f.output) & 0xFu) << 24 | (f.flags & kFilterBoxMask);
}

constexpr PresetFields UnpackPreset(uint32_t word) noexcept {
  return {static_cast<int>(word >> 28), static_cast<int>((word >> 24) & 0xFu),
          word & kFilterBoxMask};
}

// Packs the window's selections and ticks. Shows an error box and returns 0 when a list is
// empty, has no selection, or has its selection beyond position 15.
uint32_t PresetEncode(SettingsView& view);

// Selects the word's input, then its output, then sets the 24 boxes and the whole channel
// table. Returns false, changing nothing further, when a position is not in its list.
bool PresetDecode(SettingsView& view, uint32_t word);

}  // namespace varnok
