// The ALSA sequencer's ports through a real bridge, inside the sequencer VM: PipeWire's own
// (when this program runs on PipeWire's libjack) or a2jmidid on jackd. Each shows the one port
// of "Midi Through" (client 14) as a capture and a playback port; relaying from one to the other
// would send every message round for ever, so Start must refuse that pair, and only that.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "JackServer.h"
#include "JackSystem.h"
#include "ThruSession.h"
#include "PipeWireServer.h"
#include "PortLookup.h"
#include "ServerProcess.h"

namespace varnok::test {
namespace {

using namespace std::chrono_literals;
using ::testing::AnyOf;

// a2jmidid bridging every sequencer port, hardware ones too, into the JACK server `server`.
class A2jBridge {
 public:
  explicit A2jBridge(const std::string& server) {
    const std::string home = std::filesystem::temp_directory_path() / "varnok-a2j-home";
    std::filesystem::create_directories(home);
    // It keeps a log and a configuration in its home.
    pid_ = SpawnServer({"a2jmidid", "-j", server, "-e"}, {{"HOME", home}}, "VARNOK_BRIDGE_VERBOSE",
                       "", failure_);
  }
  ~A2jBridge() { StopProcess(pid_, SIGTERM); }
  bool Started() const { return pid_ > 0; }
  const std::string& Failure() const { return failure_; }

 private:
  pid_t pid_ = -1;
  std::string failure_;
};

class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists("/dev/snd/seq")) << "no sequencer: run in the VM";
    if (PipeWireServer::LibjackIsPipeWire()) {
      pipewire_ = std::make_unique<PipeWireServer>("varnok-bridge",
                                                   PipeWireServer::Options{.alsa_bridge = true});
      ASSERT_TRUE(pipewire_->Start()) << pipewire_->Failure();
    } else {
      jackd_ = std::make_unique<JackServer>();
      ASSERT_TRUE(jackd_->Running()) << jackd_->Failure();
      a2j_ = std::make_unique<A2jBridge>(jackd_->Name());
      ASSERT_TRUE(a2j_->Started()) << a2j_->Failure();
    }
    auto jack = JackSystem::Open();
    ASSERT_TRUE(jack) << "no JACK client on the bridge's server";
    ports_ = std::make_unique<ThruSession>(std::move(jack));
    // The bridge makes its ports one by one after it starts.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    NullList in, out;
    do {
      std::this_thread::sleep_for(50ms);
      ports_->FillPortLists(in, out);
    } while (std::chrono::steady_clock::now() < deadline &&
             (ports_->Listed(Direction::kIn).size() < kSequencerPorts ||
              ports_->Listed(Direction::kOut).size() < kSequencerPorts));
    ASSERT_EQ(ports_->Listed(Direction::kIn).size(), kSequencerPorts);
    ASSERT_EQ(ports_->Listed(Direction::kOut).size(), kSequencerPorts);
    in_ = Through(ports_->Listed(Direction::kIn));
    out_ = Through(ports_->Listed(Direction::kOut));
    ASSERT_GE(in_, 0) << "the bridge shows no capture port of Midi Through";
    ASSERT_GE(out_, 0) << "the bridge shows no playback port of Midi Through";
  }

  // The VM's sequencer ports: Midi Through and four virtual raw MIDI clients.
  static constexpr std::size_t kSequencerPorts = 5;

  // The position of Midi Through's port in a listing.
  static int Through(const std::vector<PortInfo>& listed) {
    for (std::size_t i = 0; i < listed.size(); ++i)
      if (listed[i].key.find("Midi Through") != std::string::npos) return static_cast<int>(i);
    return -1;
  }

  int in_ = -1, out_ = -1;  // Midi Through's capture (a source) and playback port

  std::unique_ptr<PipeWireServer> pipewire_;
  std::unique_ptr<JackServer> jackd_;
  std::unique_ptr<A2jBridge> a2j_;
  std::unique_ptr<ThruSession> ports_;  // closed before the servers go
};

TEST_F(Bridge, TheTwoSidesOfOneSequencerPortAreRefusedAndNoOtherPair) {
  const int in = in_, out = out_;
  const auto& sources = ports_->Listed(Direction::kIn);
  const auto& destinations = ports_->Listed(Direction::kOut);
  SCOPED_TRACE(sources[static_cast<std::size_t>(in)].key + " -> " +
               destinations[static_cast<std::size_t>(out)].key);
  EXPECT_TRUE(ports_->WouldLoop(in, out));
  int refused = 0;
  for (int s = 0; s < static_cast<int>(sources.size()); ++s)
    for (int d = 0; d < static_cast<int>(destinations.size()); ++d) {
      const bool loops = ports_->WouldLoop(s, d);
      refused += loops;
      // The two sides of one port share the text after their sides ("capture"/"playback").
      if (loops) {
        EXPECT_EQ(sources[s].bridged_from, destinations[d].bridged_from);
      }
    }
  EXPECT_EQ(refused, static_cast<int>(kSequencerPorts));  // each port with its other side
  EXPECT_FALSE(ports_->WouldLoop(in, -1));                // our own output, left unconnected
}

TEST_F(Bridge, ListsShowTheSequencerNamesWherePipeWireGivesThem) {
  const auto& source = ports_->Listed(Direction::kIn)[static_cast<std::size_t>(in_)];
  const auto& destination = ports_->Listed(Direction::kOut)[static_cast<std::size_t>(out_)];
  if (pipewire_) {
    // As the sequencer itself lists the port: the same text in both lists, from the alias that
    // PipeWire 1.4 gives only when asked (PipeWireProperties.h).
    EXPECT_EQ(source.name, "Midi Through:Midi Through Port-0");
    EXPECT_EQ(destination.name, "Midi Through:Midi Through Port-0");
  } else {
    // a2jmidid gives no alias and no pretty name: its full name, with the port's number since
    // the a2jmidid of Debian 13.
    EXPECT_THAT(source.name,
                AnyOf("a2j:Midi Through [14] (capture): Midi Through Port-0",
                      "a2j:Midi Through [14] (capture): [0] Midi Through Port-0"));
    EXPECT_THAT(destination.name,
                AnyOf("a2j:Midi Through [14] (playback): Midi Through Port-0",
                      "a2j:Midi Through [14] (playback): [0] Midi Through Port-0"));
  }
  EXPECT_NE(source.key, destination.key);
}

}  // namespace
}  // namespace varnok::test
