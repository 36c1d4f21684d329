// What the JACK back end says when libjack refuses a call, on a real server: each refusal is
// said, with what it costs.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "BackEndAccess.h"
#include "JackEnvironment.h"
#include "JackPeer.h"
#include "JackSystem.h"
#include "ReportedFailures.h"

namespace varnok::test {
namespace {

using namespace std::chrono_literals;
using Access = JackSystemTestAccess;

class JackFailures : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SharedJackServerRunning()) << "the private JACK server did not start";
    ASSERT_TRUE(peer.Ok()) << "the JACK test peer could not open its client";
    jack = JackSystem::Open();
    ASSERT_TRUE(jack) << "no JACK client could be opened on " << SharedJackServer()->Name();
    ASSERT_TRUE(jack->AttachRelay(relay)) << "the client was not activated";
  }

  // Our client learns of the peer's ports from the server, PipeWire's a little after it opened.
  bool Sees(Direction direction, const std::string& key) {
    for (int tries = 0; tries < 500; ++tries) {
      for (const PortInfo& port : jack->ListPorts(direction))
        if (port.key == key) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  JackPeer peer;
  Relay relay;  // outlives the system, as the session's does
  std::unique_ptr<JackSystem> jack;
};

// libjack takes callbacks only before the activation: set again on an active client they are
// refused (by jackd's libjack all of them, by PipeWire's all but the property and thread ones),
// and a client without its process or shutdown callback is of no use.
TEST_F(JackFailures, RefusedCallbacksAreSaidAndFailTheOpen) {
  bool usable = true;
  const std::string written = ReportedFailures([&] { usable = Access::SetCallbacks(*jack); });
  EXPECT_FALSE(usable);
  for (const char* refused : {"JACK: the client refused our process callback (error ",
                              "JACK: the client refused our shutdown callback (error ",
                              "JACK: the client refused our port registration callback (error ",
                              "JACK: the client refused our port rename callback (error "})
    EXPECT_NE(written.find(refused), std::string::npos) << refused << " in:\n" << written;
  EXPECT_NE(written.find("it would not see its server go"), std::string::npos) << written;
}

// A connection found again that the server refuses (here: to a port of the wrong direction, two
// inputs or two outputs) is said, and not taken for made.
TEST_F(JackFailures, AReconnectionTheServerRefusesIsSaid) {
  const struct {
    Direction direction;
    std::string other;  // a port that cannot be linked to our port of `direction`
    std::string from, to;
  } cases[] = {
      {Direction::kIn, peer.SinkName(), peer.SinkName(), Access::InputPortName(*jack)},
      {Direction::kOut, peer.SourceName(), Access::OutputPortName(*jack), peer.SourceName()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.other);
    ASSERT_TRUE(Sees(c.direction == Direction::kIn ? Direction::kOut : Direction::kIn, c.other))
        << "our client never saw " << c.other;
    MidiSystem::Reattach reconnected = MidiSystem::Reattach::kMade;
    const std::string written = ReportedFailures([&] {
      reconnected = jack->Reconnect(c.direction, PortInfo{c.other, c.other});
    });
    EXPECT_EQ(reconnected, MidiSystem::Reattach::kFailed);
    const std::string line = "JACK: cannot connect " + c.from + " to " + c.to + " again (error ";
    EXPECT_NE(written.find(line), std::string::npos) << line << " in:\n" << written;
  }
}

}  // namespace
}  // namespace varnok::test
