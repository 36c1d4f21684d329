#pragma once
// The number rule for setup.ini values: optional leading spaces, one optional sign, then decimal
// digits or a hex prefix ($, x, X, 0x, 0X) with at least one hex digit, and nothing after.
// Decimal must fit in int32; hex may use all 32 bits and is read as two's complement; the sign is
// applied last. Anything else gives the default.

#include <cstdint>
#include <string_view>

namespace varnok {

int32_t ParseProfileInt(std::string_view text, int32_t default_value);

}  // namespace varnok
