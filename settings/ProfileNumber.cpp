/*
 * Turns setting text into an int32 in one pass: spaces, sign, prefix, then digits gathered as an
 * unsigned magnitude, with the sign applied at the end. Every rejection returns the caller's
 * default at once, so no partly read number gets out.
 */
#include "ProfileNumber.h"

#include <cstddef>

namespace varnok {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int32_t ParseProfileInt(std::string_view text, int32_t default_value) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::string_view rest = text.substr(i);
  if (rest.empty()) return default_value;

  uint32_t magnitude = 0;
  size_t prefix = 0;
  if (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X')
    prefix = 1;
  else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X'))
    prefix = 2;

  if (prefix != 0) {
    std::string_view digits = rest.substr(prefix);
    if (digits.empty()) return default_value;
    for (char c : digits) {
      int d = HexDigit(c);
      // Another digit fits only while the top four bits are clear, so leading zeros are free:
      // "$FFFFFFFF" passes and gives -1, "$100000000" gives the default.
      if (d < 0 || magnitude > 0x0FFFFFFFu) return default_value;
      magnitude = (magnitude << 4) | static_cast<uint32_t>(d);
    }
  } else {
    // The negative side reaches one further than the positive one.
    const uint64_t limit = negative ? 2147483648u : 2147483647u;
    uint64_t value = 0;
    for (char c : rest) {
      if (c < '0' || c > '9') return default_value;
      value = value * 10 + static_cast<uint64_t>(c - '0');
      // Checked after each digit, so value is within the limit before the next multiplication and
      // cannot overflow 64 bits however long the text is.
      if (value > limit) return default_value;
    }
    magnitude = static_cast<uint32_t>(value);
  }
  // Two's complement throughout, so "-$80000000" wraps to INT32_MIN instead of overflowing.
  uint32_t bits = negative ? 0u - magnitude : magnitude;
  return static_cast<int32_t>(bits);
}

}  // namespace varnok
