#pragma once
// The preset word: the whole setup in 32 bits.
//
//   bits 31-28  input position (0..15)     bits 23-8  chn1..chn16 ticked (bit 7 + n)
//   bits 27-24  output position (0..15)    bits  7-0  filt1..filt8 ticked (bit n - 1)
//
// The low 24 bits are the relay's FilterFlags word. Positions are places in the lists at the
// time of packing, not devices.

#include <cstdint>

#include "FilterFlags.h"
#include "WindowControls.h"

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
         (static_cast<uint32_t>(f.output) & 0xFu) << 24 | (f.flags & kFilterWordMask);
}

constexpr PresetFields UnpackPreset(uint32_t word) noexcept {
  return {static_cast<int>(word >> 28), static_cast<int>((word >> 24) & 0xFu),
          word & kFilterWordMask};
}

// A packed word, or why none could be packed.
struct PresetEncoding {
  uint32_t word = 0;
  const char* problem = nullptr;  // set: no word
};

// The window's checks of its two lists (Start's), the first that fails or null.
using StartCheck = const char* (*)(const PortListState& in, const PortListState& out);

// Packs the window's selections and ticks. The first problem instead: what `start_check` finds
// (a list empty or without a selection), then a selection beyond position 15.
PresetEncoding PresetEncode(WindowControls& view, StartCheck start_check);

// Selects the word's input, then its output, then sets the 24 boxes and the whole channel
// table. Returns false, changing nothing further, when a position is not in its list.
bool PresetDecode(WindowControls& view, uint32_t word);

}  // namespace varnok
