/*
 * Tells ports of the same name apart and names the output of NoMidiSystem.
 */
#include "MidiSystem.h"

#include <map>

namespace varnok {

void KeepApart(std::vector<PortInfo>& ports) {
  std::map<std::string, int> uses;
  // Counted in full before any renaming, so the first of two equal names is marked too.
  for (const auto& p : ports) ++uses[p.name];
  for (auto& p : ports)
    if (uses[p.name] > 1) p.name += " [" + p.key + "]";
}

std::string NoMidiSystem::OwnOutputName() const { return "No MIDI system (nothing will sound)"; }

}  // namespace varnok
