#include "MidiSystem.h"

#include <chrono>
#include <thread>

#include "AlsaSystem.h"
#include "JackSystem.h"

namespace varnok {

std::string NoMidiSystem::OwnOutputName() const { return "No MIDI system (nothing will sound)"; }

void MidiSystem::ReleaseSounding() {
  const uint32_t ticket = relay_.RequestRelease();
  WakeRelay();
  const auto deadline = std::chrono::steady_clock::now() + kRelayWaitLimit;
  while (!relay_.ReleaseDone(ticket) && RelayAlive() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
}

std::unique_ptr<MidiSystem> OpenDefaultMidiSystem() {
  if (auto jack = JackSystem::Open()) return jack;
  if (auto alsa = AlsaSystem::Open()) return alsa;
  return std::make_unique<NoMidiSystem>();
}

}  // namespace varnok
