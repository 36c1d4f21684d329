// The GUI thread's waits on the relay path and the requests behind them.

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "RelayHandshake.h"

namespace varnok {
namespace {

TEST(RelayHandshake, TheWaitSaysHowItEnded) {
  EXPECT_EQ(WaitForRelay([] { return true; }, [] { return false; }), RelayWait::kAnswered);
  EXPECT_EQ(WaitForRelay([] { return false; }, [] { return false; }), RelayWait::kGone);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForRelay([] { return false; }, [] { return true; }), RelayWait::kTimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, kRelayWaitLimit);
}

// A relay path counted in cycles: one that runs and does not answer is given up at the limit;
// one that gets no cycles (a starved server) is waited for until it answers.
TEST(RelayHandshake, ACycleStarvedRelayIsWaitedForLonger) {
  std::atomic<uint64_t> cycles{0};
  std::atomic<bool> answered{false};
  std::atomic<bool> stop{false};
  std::thread server([&] {
    const auto start = std::chrono::steady_clock::now();
    while (!stop.load()) {
      const auto t = std::chrono::steady_clock::now() - start;
      if (t < kRelayWaitLimit) cycles.fetch_add(1);  // runs, but answers nothing
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const auto runs = [&] { return std::optional<uint64_t>(cycles.load()); };
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForRelay([&] { return answered.load(); }, [] { return true; }, runs),
            RelayWait::kTimedOut);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, kRelayWaitLimit);
  EXPECT_LT(waited, kRelayStarvedLimit);
  stop = true;
  server.join();

  // No cycle from now on; the answer comes late, after the ordinary limit.
  std::thread late([&] {
    std::this_thread::sleep_for(kRelayWaitLimit + std::chrono::milliseconds(500));
    answered = true;
  });
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForRelay([&] { return answered.load(); }, [] { return true; }, runs),
            RelayWait::kAnswered);
  EXPECT_GE(std::chrono::steady_clock::now() - start, kRelayWaitLimit);
  late.join();
}

// A relay thread that answers what it finds; the GUI side waits for each of its requests.
TEST(RelayHandshake, RequestsAreAnsweredAcrossThreads) {
  RelayTicket ticket;
  std::atomic<bool> stop{false};
  std::thread relay([&] {
    while (!stop.load()) {
      if (uint32_t request = 0; ticket.Pending(request)) ticket.Answer(request);
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 100; ++i) {
    const uint32_t t = ticket.Make();
    ASSERT_EQ(WaitForRelay([&] { return ticket.Answered(t); }, [] { return true; }),
              RelayWait::kAnswered);
  }
  stop = true;
  relay.join();
  uint32_t request = 0;
  EXPECT_FALSE(ticket.Pending(request));
}

// The answer to the newest request answers the earlier ones; a forgotten request counts as
// answered, so a wait for it ends at once.
TEST(RelayHandshake, LaterAnswersAndForgottenRequests) {
  RelayTicket ticket;
  const uint32_t first = ticket.Make();
  const uint32_t second = ticket.Make();
  uint32_t request = 0;
  ASSERT_TRUE(ticket.Pending(request));
  EXPECT_EQ(request, second);
  ticket.Answer(request);
  EXPECT_TRUE(ticket.Answered(first));
  EXPECT_FALSE(ticket.Pending(request));

  const uint32_t third = ticket.Make();
  EXPECT_FALSE(ticket.Answered(third));
  ticket.Forget();
  EXPECT_FALSE(ticket.Pending(request));
  EXPECT_TRUE(ticket.Answered(third));
}

TEST(RelayHandshake, SyncWaitsOnlyForTheMessageUnderWay) {
  RelayFence fence;
  EXPECT_EQ(fence.Sync([] { return true; }), RelayWait::kAnswered);  // between messages
  fence.Begin();
  EXPECT_EQ(fence.Sync([] { return false; }), RelayWait::kGone);
  std::thread end([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    fence.End();
  });
  EXPECT_EQ(fence.Sync([] { return true; }), RelayWait::kAnswered);
  end.join();
}

}  // namespace
}  // namespace varnok
