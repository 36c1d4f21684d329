/*
 * Resolves a card's "device" link in sysfs and keeps the last component of the real path.
 */
#include "CardLocation.h"

#include <system_error>

namespace varnok {

std::string CardLocation(int card, const std::filesystem::path& cards) {
  if (card < 0) return {};
  std::error_code error;
  const auto device =
      std::filesystem::canonical(cards / ("card" + std::to_string(card)) / "device", error);
  // With card 1 resolving to ".../1-2/1-2:1.0", this gives "1-2:1.0".
  return error ? std::string() : device.filename().string();
}

}  // namespace varnok
