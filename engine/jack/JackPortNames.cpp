#include "JackPortNames.h"

#include <algorithm>
#include <cctype>

namespace varnok::jack_names {

namespace {

constexpr std::string_view kObjectPath = "alsa:";
constexpr std::string_view kSequencerPath = "alsa:seq:";

bool AllDigits(std::string_view s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

std::string_view Direction(bool source) { return source ? "capture" : "playback"; }
std::string_view Opposite(bool source) { return Direction(!source); }

// "alsa:seq:DEVICE:client_C:capture_P": the sequencer port C:P on DEVICE, and its side. Gives
// false for any other text.
bool ParseSequencerPath(std::string_view path, std::string_view& port_of, std::string_view& side,
                        std::string_view& number) {
  if (!path.starts_with(kSequencerPath)) return false;
  const auto last = path.rfind(':');
  if (last == std::string_view::npos || last < kSequencerPath.size()) return false;
  const std::string_view tail = path.substr(last + 1);
  const auto underscore = tail.rfind('_');
  if (underscore == std::string_view::npos || !AllDigits(tail.substr(underscore + 1))) return false;
  const std::string_view head = path.substr(0, last);
  const auto client = head.rfind(":client_");
  if (client == std::string_view::npos || !AllDigits(head.substr(client + 8))) return false;
  port_of = head;
  side = tail.substr(0, underscore);
  number = tail.substr(underscore + 1);
  return true;
}

}  // namespace

std::string Shown(std::string_view full_name, std::string_view pretty,
                  const std::vector<std::string>& aliases) {
  if (!pretty.empty()) return std::string(pretty);
  const auto colon = full_name.find(':');
  const std::string_view own_client =
      colon == std::string_view::npos ? full_name : full_name.substr(0, colon + 1);
  for (const std::string_view alias : aliases)
    if (!alias.empty() && alias != full_name && !alias.starts_with(kObjectPath) &&
        !alias.starts_with(own_client))
      return std::string(alias);
  return std::string(full_name);
}

std::string BridgedFrom(std::string_view full_name, const std::vector<std::string>& aliases,
                        bool source) {
  // PipeWire's object path names the sequencer client and port by number: exact, and apart for
  // two devices of the same name.
  for (const auto& alias : aliases) {
    std::string_view port_of, side, number;
    if (!ParseSequencerPath(alias, port_of, side, number)) continue;
    if (side != Direction(source)) return {};
    return std::string(port_of) + ":" + std::string(number);
  }
  // Without it, the name says the side: "(capture_0)" for PipeWire 0.3.65, "(capture)" for
  // a2jmidid and for PipeWire 1.4 (whose aliases a client can turn off). Everything else in the
  // name is the same on both sides.
  const auto client_end = full_name.find(':');
  if (client_end == std::string_view::npos) return {};
  const std::string marker = "(" + std::string(Direction(source));
  const auto at = full_name.find(marker, client_end);
  if (at == std::string_view::npos) return {};
  const std::size_t after = at + marker.size();
  if (after >= full_name.size() || (full_name[after] != ')' && full_name[after] != '_')) return {};
  if (full_name.find("(" + std::string(Opposite(source)), client_end) != std::string_view::npos)
    return {};
  return std::string(full_name.substr(0, at + 1)) + std::string(full_name.substr(after));
}

}  // namespace varnok::jack_names
