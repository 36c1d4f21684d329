// The relay while its JACK server dies and comes back, again and again: a crash (SIGKILL) or a
// shutdown (SIGTERM) in the middle of traffic and of port registrations, so that libjack's
// threads are inside our callbacks when the client is closed. The program's objects must stay
// alive and stopped, the loss must be reported, and the relay must work again on the new server.
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "BehaviourTable.h"
#include "Diagnostics.h"
#include "JackPeer.h"
#include "JackServer.h"
#include "JackSystem.h"
#include "PortLookup.h"

namespace varnok::test {
namespace {

using namespace std::chrono_literals;

// A second client that keeps every client of the server, ours included, busy with port
// notifications: first it registers and drops a port as fast as the server lets it; once told
// to keep still, it only renames a port and registers new ones. A server dropping a port edits
// JACK's metadata database (shared by every server of the user on the machine), and a server
// killed in the middle of that leaves the database locked for good: every other JACK server of
// this user then hangs. So the server dies only while the churn keeps still.
class PortChurn {
 public:
  PortChurn() {
    jack_status_t st{};
    client_ = jack_client_open("churn", JackNoStartServer, &st);
    if (!client_ || jack_activate(client_) != 0) return;
    renamed_ = jack_port_register(client_, "p", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (!renamed_) return;
    thread_ = std::thread([this] { Run(); });
  }
  ~PortChurn() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (client_) jack_client_close(client_);
  }
  bool Ok() const { return client_ && thread_.joinable(); }
  uint64_t Rounds() const { return rounds_.load(); }
  // Returns once no port is being dropped any more.
  void KeepStill() {
    still_ = true;
    while (!stilled_.load()) std::this_thread::sleep_for(100us);
  }
  // The server is gone: no more calls. PipeWire's libjack renames a port on a dead connection
  // without a word, queueing a message it can never send: a churn left renaming for the seconds
  // a loaded machine takes to report the loss grew to 24 GB.
  void Halt() { halt_ = true; }

 private:
  void Run() {
    int registered = 0;
    bool flip = false;
    while (!stop_.load() && !halt_.load()) {
      bool done = false;
      if (!still_.load()) {
        if (jack_port_t* p =
                jack_port_register(client_, "u", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0))
          done = jack_port_unregister(client_, p) == 0;
      } else {
        stilled_ = true;
        flip = !flip;
        done = jack_port_rename(client_, renamed_, flip ? "q" : "p") == 0;
        if (done && registered < 32)
          registered += jack_port_register(client_, ("r" + std::to_string(registered)).c_str(),
                                           JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0) != nullptr;
      }
      if (!done) break;  // the server is gone
      rounds_.fetch_add(1);
    }
    // Wait to be stopped, calling nothing: PipeWire's libjack takes memory for every call made
    // on a dead connection and gives none back.
    stilled_ = true;
    while (!stop_.load()) std::this_thread::sleep_for(1ms);
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* renamed_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> halt_{false};
  std::atomic<bool> still_{false};
  std::atomic<bool> stilled_{false};
  std::atomic<uint64_t> rounds_{0};
};

int Rounds() {
  const char* n = std::getenv("VARNOK_SERVER_LOSS_ROUNDS");
  return n ? std::atoi(n) : 50;
}

TEST(JackServerLoss, RelayLivesThroughManyServerDeathsAndRestarts) {
  JackServer server;
  ASSERT_TRUE(server.Running()) << "jackd did not start: " << server.Failure();
  auto first = JackSystem::Open();
  ASSERT_TRUE(first) << "no JACK client could be opened on " << server.Name();
  ThruSession ports(std::move(first));
  std::mt19937 random(20261216);
  const int rounds = Rounds();

  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    {
      JackPeer peer;
      ASSERT_TRUE(peer.Ok()) << "test peer refused by " << server.Name();
      ASSERT_TRUE(OpenBetween(ports, peer));
      const auto value = static_cast<uint8_t>(round & 0x7F);
      ASSERT_EQ(RunThrough(ports, peer, 0, {{0x90, 0x3C, value}}, 1),
                (std::vector<Bytes>{{0x90, 0x3C, value}}));

      PortChurn churn;
      ASSERT_TRUE(churn.Ok());
      // Wait until the churn runs, with notifications reaching our client, then keep notes in
      // flight and let the server die at a moment that differs from round to round.
      const auto busy = std::chrono::steady_clock::now() + 2s;
      while (churn.Rounds() < 3 && std::chrono::steady_clock::now() < busy)
        std::this_thread::sleep_for(1ms);
      churn.KeepStill();
      const uint64_t still_from = churn.Rounds();
      while (churn.Rounds() < still_from + 3 && std::chrono::steady_clock::now() < busy)
        std::this_thread::sleep_for(1ms);
      peer.Send({{0x90, 0x40, 0x64}, {0x80, 0x40, 0x40}});
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
      if (round % 2)
        server.Kill();
      else
        server.Crash();
      churn.Halt();

      // The GUI thread's side: notifications are taken as they come, the loss among them, and
      // the dead client is closed at once, while libjack's threads may still be in our
      // callbacks. Taken without waiting for the descriptor, so that the loss is seen as early
      // as it can be: at the moment the callback that reports it has only just begun.
      bool reported = false;
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (!reported && std::chrono::steady_clock::now() < deadline)
        reported = ports.HandleNotifications().lost;
      ASSERT_TRUE(reported) << "the loss was never reported";
      EXPECT_TRUE(ports.System().Lost());
      // Stop, as the button does after a loss.
      EXPECT_TRUE(ports.Close(Direction::kIn));
      EXPECT_TRUE(ports.Close(Direction::kOut));
      EXPECT_FALSE(ports.IsOpen(Direction::kIn));
      EXPECT_FALSE(ports.IsOpen(Direction::kOut));
      NullList in, out;
      ports.FillPortLists(in, out);
      EXPECT_TRUE(ports.Listed(Direction::kIn).empty());
    }
    // Every client of the dead server is closed now; a new server may start.
    ASSERT_TRUE(server.Start()) << server.Failure();
    auto fresh = ports.System().Reopen();
    const auto reopen_end = std::chrono::steady_clock::now() + 20s;
    while (!fresh && std::chrono::steady_clock::now() < reopen_end) {
      std::this_thread::sleep_for(50ms);
      fresh = ports.System().Reopen();
    }
    if (!fresh) ReportFailures();  // why libjack refused, on stderr
    ASSERT_TRUE(fresh) << "no client could be opened in 20 s on the restarted " << server.Name()
                       << " (" << server.Kind() << ")" << server.LastWords();
    ports.ReplaceSystem(std::move(fresh));
  }

  // And once more on the last server.
  JackPeer peer;
  ASSERT_TRUE(peer.Ok()) << "the JACK test peer could not open its client";
  ASSERT_TRUE(OpenBetween(ports, peer));
  EXPECT_EQ(RunThrough(ports, peer, 0, {{0xB0, 0x07, 0x7F}}, 1),
            (std::vector<Bytes>{{0xB0, 0x07, 0x7F}}));
}

}  // namespace
}  // namespace varnok::test
