#include "MidiSystem.h"

#include <map>

#include "AlsaSystem.h"
#include "JackSystem.h"

namespace varnok {

namespace {

// JACK if a server runs, else the ALSA sequencer standing in for it; null with neither.
std::unique_ptr<MidiSystem> OpenReachable(bool quiet) {
  if (auto jack = quiet ? JackSystem::OpenQuietly() : JackSystem::Open()) return jack;
  if (auto alsa = AlsaSystem::Open()) {
    alsa->SetStandsInForJack(true);
    return alsa;
  }
  return nullptr;
}

}  // namespace

void KeepApart(std::vector<PortInfo>& ports) {
  std::map<std::string, int> uses;
  for (const auto& p : ports) ++uses[p.name];
  for (auto& p : ports)
    if (uses[p.name] > 1) p.name += " [" + p.key + "]";
}

std::string NoMidiSystem::OwnOutputName() const { return "No MIDI system (nothing will sound)"; }

std::unique_ptr<MidiSystem> NoMidiSystem::Reopen() { return OpenReachable(true); }

std::unique_ptr<MidiSystem> OpenDefaultMidiSystem() {
  if (auto system = OpenReachable(false)) return system;
  return std::make_unique<NoMidiSystem>();
}

}  // namespace varnok
