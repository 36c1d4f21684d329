/*
 * Turns the view's ticked boxes into a flags word and back, pairing each box name with the
 * ChannelBit or KindBit of the same number.
 */
#include "FilterBoxes.h"

#include "FilterFlags.h"

namespace varnok {

static_assert(kFilterBoxMask == (kChannelMask | kKindMask));

std::string ChannelBoxName(int channel) { return "chn" + std::to_string(channel); }
std::string KindBoxName(int kind) { return "filt" + std::to_string(kind); }

uint32_t ReadFilterBoxes(const SettingsView& view) {
  uint32_t flags = 0;
  for (int n = 1; n <= kChannelCount; ++n)
    if (view.IsTicked(ChannelBoxName(n))) flags |= ChannelBit(n);
  for (int n = 1; n <= kKindCount; ++n)
    if (view.IsTicked(KindBoxName(n))) flags |= KindBit(n);
  return flags;
}

// Unticks boxes as well as ticking them: flags 0x101 tick chn1 and filt1 and untick the other 22.
void SetFilterBoxes(SettingsView& view, uint32_t flags) {
  for (int n = 1; n <= kChannelCount; ++n)
    view.SetTicked(ChannelBoxName(n), (flags & ChannelBit(n)) != 0);
  for (int n = 1; n <= kKindCount; ++n) view.SetTicked(KindBoxName(n), (flags & KindBit(n)) != 0);
}

}  // namespace varnok
