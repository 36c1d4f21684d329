#pragma once
// The channel test and the kind test of the relay, as a pure function of the filter word.

#include <cstdint>

#include "FilterFlags.h"
#include "StatusFacts.h"

namespace varnok {

// True when the filter word drops the message with this status.
// 1. below 0xF0: dropped if its channel (low four bits) is ticked;
// 2. dropped if the one kind box whose range holds the status is ticked (none for 0x00-0x7F).
// A table lookup and an AND, as the relay makes it for every message (with DropWord, whose
// kAlwaysDropBit drops Active Sensing too).
constexpr bool FilterDrops(uint32_t word, uint8_t status) noexcept {
  return (word & kStatusFacts[status].drop_bits) != 0;
}

}  // namespace varnok
