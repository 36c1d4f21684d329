#include "MidiSystem.h"

#include "AlsaSystem.h"
#include "JackSystem.h"

namespace varnok {

std::string NoMidiSystem::OwnOutputName() const { return "No MIDI system (nothing will sound)"; }

std::unique_ptr<MidiSystem> OpenDefaultMidiSystem() {
  if (auto jack = JackSystem::Open()) return jack;
  if (auto alsa = AlsaSystem::Open()) return alsa;
  return std::make_unique<NoMidiSystem>();
}

}  // namespace varnok
