#pragma once
// The ALSA sequencer: one client with an input port and an output port. A relay thread reads
// the input and delivers directly to the output's subscribers (no queue).

#include <memory>
#include <string_view>

#include "MidiSystem.h"

namespace varnok {

class AlsaSystem final : public MidiSystem {
 public:
  // Null when the sequencer cannot be opened (no /dev/snd/seq).
  static std::unique_ptr<AlsaSystem> Open(std::string_view client_name = kClientName);
  ~AlsaSystem() override;

  std::string_view SystemName() const override { return "ALSA"; }
  std::vector<PortInfo> ListSources() override;
  std::vector<PortInfo> ListDestinations() override;
  std::string OwnOutputName() const override;
  bool ConnectSource(const PortInfo& source) override;
  bool ConnectDestination(const PortInfo* destination) override;
  void DisconnectSource() override;
  void DisconnectDestination() override;
  void SyncRelay() override;

 private:
  AlsaSystem() = default;
};

}  // namespace varnok
