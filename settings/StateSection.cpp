/*
 * Reads and writes the single running flag, looking at the stored text before a stopped state is
 * written so that an absent key stays absent.
 */
#include "StateSection.h"

#include <array>

#include "ProfileNumber.h"

namespace varnok {
namespace {

std::optional<std::string> StoredValue(std::string_view text) {
  const std::array<ini::KeyRef, 1> key = {{{kStateSection, kRunningKey}}};
  return ini::Read(text, key).front();
}

}  // namespace

bool ReadRunAtStart(std::string_view text) {
  const std::optional<std::string> value = StoredValue(text);
  // Only the number 1 counts, so "0x1" starts but "2" does not.
  return value && ParseProfileInt(*value, 0) == 1;
}

std::optional<ini::Entry> RunAtStartEntry(std::string_view text, bool running) {
  if (!running && !StoredValue(text)) return std::nullopt;
  return ini::Entry{kStateSection, kRunningKey, running ? "1" : "0"};
}

}  // namespace varnok
