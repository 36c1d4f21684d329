#pragma once
// TEMPORARY stand-in for the settings library until it lands on main.
#include <cstdint>

#include "SettingsView.h"

namespace varnok {
uint32_t PresetEncode(SettingsView& view);
bool PresetDecode(SettingsView& view, uint32_t word);
}  // namespace varnok
