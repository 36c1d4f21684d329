// The relay on a JACK server that hangs (stopped with SIGSTOP: it takes every request and answers
// none) while a change of the ports, told just before, waits to be taken.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <future>
#include <vector>

#include "BehaviourTable.h"
#include "JackPeer.h"
#include "JackServer.h"
#include "JackSystem.h"

namespace varnok::test {
namespace {

using namespace std::chrono_literals;

// The GUI thread takes a change of the ports under a running thru, whose own ports never went:
// nothing can have taken its connections, and no request may wait on the hung server, or the
// program would not see its end meanwhile.
TEST(JackHungServer, AChangeOfThePortsTakenWhileTheServerHangsAsksItNothing) {
  // Asynchronous: a synchronous jackd may wait out client timeouts at its return.
  JackServer server(/*period_frames=*/0, /*rate=*/48000, /*synchronous=*/false);
  ASSERT_TRUE(server.Running()) << "the server did not start: " << server.Failure();
  if (server.Kind() != "jackd") GTEST_SKIP() << "stopped with SIGSTOP on jackd only";
  auto system = JackSystem::Open();
  ASSERT_TRUE(system) << "no JACK client could be opened on " << server.Name();
  ThruSession ports(std::move(system));
  JackPeer peer;
  ASSERT_TRUE(peer.Ok()) << "the JACK test peer could not open its client";
  ASSERT_TRUE(OpenBetween(ports, peer));
  const std::vector<Bytes> note = {{0x90, 0x3C, 0x40}};
  ASSERT_EQ(RunThrough(ports, peer, 0, note, 1), note);
  ports.HandleNotifications();  // what was told so far

  JackPeer other("other");  // its ports' registration is told to our client
  ASSERT_TRUE(other.Ok()) << "the second client could not open";
  pollfd told{ports.WatchFd(), POLLIN, 0};
  ASSERT_EQ(::poll(&told, 1, 5000), 1) << "our client was never told of the other's ports";

  server.Freeze();
  auto taken = std::async(std::launch::async, [&] { return ports.HandleNotifications(); });
  const bool answered = taken.wait_for(5s) == std::future_status::ready;  // a bound only
  server.Thaw();
  const SystemChanges changes = taken.get();
  EXPECT_TRUE(answered) << "taking the change waited on the hung server";
  EXPECT_TRUE(changes.ports);
  EXPECT_FALSE(changes.lost);
}

}  // namespace
}  // namespace varnok::test
