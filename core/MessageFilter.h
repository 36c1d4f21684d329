#pragma once
// The channel test and the kind test of the relay, as a pure function of the filter word.

#include <array>
#include <cstdint>

#include "FilterFlags.h"

namespace varnok {

// The kind box (1..8) whose range holds this status, or 0 for a status below 0x80.
constexpr int KindForStatus(uint8_t status) noexcept {
  if (status < 0x80) return 0;
  if (status < 0xA0) return kNote;
  if (status < 0xB0) return kPolyPressure;
  if (status < 0xC0) return kController;
  if (status < 0xD0) return kProgramChange;
  if (status < 0xE0) return kAftertouch;
  if (status < 0xF0) return kPitchBend;
  return kSystemCommands;
}

// The filter bits that drop a message with each status: its kind box's bit, and below 0xF0
// its channel box's bit. A table, so that the test for each message is one lookup and an AND.
inline constexpr std::array<uint32_t, 256> kDropBits = [] {
  std::array<uint32_t, 256> bits{};
  for (int status = 0; status < 256; ++status) {
    const int kind = KindForStatus(static_cast<uint8_t>(status));
    bits[status] =
        (kind != 0 ? KindBit(kind) : 0) | (status < 0xF0 ? ChannelBit((status & 0x0F) + 1) : 0);
  }
  return bits;
}();

// True when the filter word drops the message with this status.
// 1. below 0xF0: dropped if its channel (low four bits) is ticked;
// 2. dropped if the one kind box whose range holds the status is ticked (none for 0x00-0x7F).
constexpr bool FilterDrops(uint32_t word, uint8_t status) noexcept {
  return (word & kDropBits[status]) != 0;
}

}  // namespace varnok
