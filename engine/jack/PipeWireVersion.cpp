/*
 * Turns libjack's version text into one comparable number, and tells PipeWire's libjack by its
 * name in that text.
 */
#include "PipeWireVersion.h"

#include <jack/jack.h>

#include <charconv>
#include <system_error>

namespace varnok::pipewire {

int VersionOf(std::string_view libjack_version) {
  constexpr std::string_view kTag = "PipeWire ";
  const auto at = libjack_version.find(kTag);
  if (at == std::string_view::npos) return 0;
  const char* p = libjack_version.data() + at + kTag.size();
  const char* const end = libjack_version.data() + libjack_version.size();
  int parts[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (p == end || *p != '.') return -1;
      ++p;
    }
    const auto [next, error] = std::from_chars(p, end, parts[i]);
    // from_chars accepts a minus sign, hence the test below zero. The cap of 99 keeps minor and
    // micro from carrying into the next field.
    if (error != std::errc{} || parts[i] < 0 || parts[i] > (i == 0 ? 9999 : 99)) return -1;
    p = next;
  }
  return 10000 * parts[0] + 100 * parts[1] + parts[2];
}

std::string_view LibjackVersion() {
  const char* version = jack_get_version_string();
  // A string_view must not be built from a null pointer.
  return version ? version : "";
}

bool LibjackIsPipeWire() { return LibjackVersion().find("PipeWire") != std::string_view::npos; }

}  // namespace varnok::pipewire
