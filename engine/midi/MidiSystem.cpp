#include "MidiSystem.h"

#include <map>
#include <set>

namespace varnok {
namespace {

// The second and later ports of one text become "text (2)", "text (3)", ... in listing order;
// a number whose text another port already has is passed over, so every text stays one port's.
void Number(std::vector<PortInfo>& ports, std::string PortInfo::*text) {
  std::set<std::string> taken;
  for (const auto& p : ports) taken.insert(p.*text);
  std::map<std::string, int> last_number;  // by text as listed; 1 is the plain text
  for (auto& p : ports) {
    const auto [number, first] = last_number.try_emplace(p.*text, 1);
    if (first) continue;
    std::string numbered;
    do {
      numbered = p.*text + " (" + std::to_string(++number->second) + ")";
    } while (!taken.insert(numbered).second);
    p.*text = std::move(numbered);
  }
}

}  // namespace

void KeepApart(std::vector<PortInfo>& ports) {
  Number(ports, &PortInfo::name);
  Number(ports, &PortInfo::lasting);
}

std::string NoMidiSystem::OwnOutputName() const { return "No MIDI system (nothing will sound)"; }

}  // namespace varnok
