#include "AlsaSystem.h"

namespace varnok {

std::unique_ptr<AlsaSystem> AlsaSystem::Open(std::string_view) { return nullptr; }
AlsaSystem::~AlsaSystem() = default;
std::vector<PortInfo> AlsaSystem::ListSources() { return {}; }
std::vector<PortInfo> AlsaSystem::ListDestinations() { return {}; }
std::string AlsaSystem::OwnOutputName() const { return {}; }
bool AlsaSystem::ConnectSource(const PortInfo&) { return false; }
bool AlsaSystem::ConnectDestination(const PortInfo*) { return false; }
void AlsaSystem::DisconnectSource() {}
void AlsaSystem::DisconnectDestination() {}
void AlsaSystem::SyncRelay() {}

}  // namespace varnok
