#pragma once
// The 24 filter boxes of the window as one flags word, in the layout of the relay's FilterFlags
// (bit 7 + n: box chn<n>, bit n - 1: box filt<n>; a set bit is a ticked box).

#include <cstdint>
#include <string>

#include "SettingsView.h"

namespace varnok {

constexpr uint32_t kFilterBoxMask = 0x00FFFFFFu;

std::string ChannelBoxName(int channel /*1..16*/);
std::string KindBoxName(int kind /*1..8*/);

uint32_t ReadFilterBoxes(const SettingsView& view);
// Sets chn1..chn16, then filt1..filt8, in that order.
void SetFilterBoxes(SettingsView& view, uint32_t flags);

}  // namespace varnok
