// What the JACK back end says when libjack refuses a call, on a real server: each refusal is
// said, with what it costs.
#include <gtest/gtest.h>

#include <string>

#include "BackEndAccess.h"
#include "JackEnvironment.h"
#include "JackPeer.h"
#include "JackSystem.h"
#include "ReportedFailures.h"

namespace varnok::test {
namespace {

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

}  // namespace
}  // namespace varnok::test
