// The number rule for setup.ini values against a slow reference written straight from the rule:
// 1. leading spaces are skipped; 2. one optional sign; 3. decimal digits, or a hex prefix ($, x,
// X, 0x, 0X) and at least one hex digit; 4. nothing after; 5. decimal within int32, hex within
// 32 bits as two's complement, the sign applied last; 6. anything else gives the default.
// Input: the value text. Each text is parsed with two defaults, so a valid value can never hide
// behind a default that happens to equal it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "ProfileNumber.h"

namespace varnok::fuzz {
namespace {

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) {
  return IsDecimalDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool AllOf(std::string_view s, bool (*pred)(char)) {
  for (char c : s)
    if (!pred(c)) return false;
  return !s.empty();
}

// Digits without their leading zeros ("0" for all zeros), so that size alone says the magnitude.
std::string_view Significant(std::string_view digits) {
  while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
  return digits;
}

// Compares two magnitudes written as digit strings without leading zeros, of one base.
bool NotAbove(std::string_view a, std::string_view limit) {
  if (a.size() != limit.size()) return a.size() < limit.size();
  return a <= limit;  // digit characters sort as their values ('A'..'F' after '9')
}

std::optional<int32_t> Reference(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;  // 1
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';  // 2
  const std::string_view body = text.substr(i);

  int64_t value = 0;
  if (AllOf(body, IsDecimalDigit)) {  // 3, 4: decimal
    const std::string_view d = Significant(body);
    if (!NotAbove(d, negative ? "2147483648" : "2147483647")) return std::nullopt;  // 5
    for (char c : d) value = value * 10 + (c - '0');
    return static_cast<int32_t>(negative ? -value : value);
  }
  for (std::string_view prefix : {"0x", "0X", "$", "x", "X"}) {  // 3, 4: hex
    if (!body.starts_with(prefix)) continue;
    std::string digits(body.substr(prefix.size()));
    if (!AllOf(digits, IsHexDigit)) return std::nullopt;
    for (char& c : digits)
      if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    const std::string_view d = Significant(digits);
    if (!NotAbove(d, "FFFFFFFF")) return std::nullopt;  // 5: 32 bits at most
    for (char c : d) value = value * 16 + (IsDecimalDigit(c) ? c - '0' : c - 'A' + 10);
    if (value >= (int64_t{1} << 31)) value -= int64_t{1} << 32;  // two's complement
    if (negative) value = -value;                                // the sign last
    if (value == (int64_t{1} << 31)) value = INT32_MIN;          // -(-2^31) wraps in 32 bits
    return static_cast<int32_t>(value);
  }
  return std::nullopt;  // 6
}

}  // namespace
}  // namespace varnok::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnok::fuzz;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<int32_t> expect = Reference(text);
  for (int32_t fallback : {int32_t{0}, int32_t{-7}}) {
    const int32_t got = varnok::ParseProfileInt(text, fallback);
    Check(got == expect.value_or(fallback), "the number rule disagrees with the reference");
  }
  return 0;
}
