// The shared behaviour table (tests/support) on the ALSA sequencer, with AlsaPeer as the peer.
#include <unistd.h>

#include "AlsaPeer.h"
#include "AlsaSystem.h"
#include "TestPeer.h"

namespace varnok::test {
namespace {

class AlsaUnderTest final : public SystemUnderTest {
 public:
  std::string Missing() override {
    return ::access("/dev/snd/seq", R_OK | W_OK) == 0 ? "" : "no kernel sequencer at /dev/snd/seq";
  }
  std::unique_ptr<MidiSystem> MakeSystem() override { return AlsaSystem::Open(); }
  std::unique_ptr<TestPeer> MakePeer() override {
    auto peer = std::make_unique<AlsaPeer>();
    if (!peer->Ok()) return nullptr;
    return peer;
  }
};

}  // namespace

SystemUnderTest& TheSystemUnderTest() {
  static AlsaUnderTest alsa;
  return alsa;
}

}  // namespace varnok::test
