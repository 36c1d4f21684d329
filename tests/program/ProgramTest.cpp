// The real program on a real JACK server (a private jackd, or a private PipeWire daemon on the
// PipeWire tier) beside test clients: its end against a server that hangs, and the thru it brings
// back by itself. Every wait is for something the clients can see, bounded only to catch a hang.
#include <gmock/gmock.h>
#include <jack/jack.h>
#include <signal.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "JackPeer.h"
#include "JackServer.h"
#include "ProgramRun.h"

namespace varnok::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// Bounds that only a program or a server that hangs misses.
constexpr auto kUpLimit = 30s;   // to come up and relay
constexpr auto kEndLimit = 20s;  // to end after a signal

// setup.ini of a thru that ran from `source` to `sink`, as the program keeps it: the positions
// the two ports had in the lists (the first source; the first destination, after our own output
// entry), and the ports themselves by their JACK names.
std::string RanBetween(const std::string& source, const std::string& sink) {
  std::string ini = "[PORTS]\nMIDIINPORT=0\nMIDIOUTPORT=1\n[PORTNAMES]\n";
  ini += "MIDIINPORT=" + source + "\nMIDIINNAME=" + source + "\n";
  ini += "MIDIOUTPORT=" + sink + "\nMIDIOUTNAME=" + sink + "\n";
  return ini + "[STATE]\nRUNNING=1\n";
}

// True once `fact` holds; false when the program ends first or `limit` passes.
bool AwaitWhileRunning(ProgramRun& run, const std::function<bool()>& fact,
                       std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (run.Running() && std::chrono::steady_clock::now() < deadline) {
    if (fact()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// The program relays from the peer's source to its sink: the peer's probe, sent until one does,
// comes round through it.
bool Relays(ProgramRun& run, JackPeer& peer, std::chrono::seconds limit) {
  const auto probe_came_round = [&] { return peer.WaitConnected(1s); };
  return AwaitWhileRunning(run, probe_came_round, limit);
}

// SIGSTOP for the length of a scope: a hung server, which takes every request and answers none.
class Frozen {
 public:
  explicit Frozen(JackServer& server) : server_(server) { server_.Freeze(); }
  ~Frozen() { server_.Thaw(); }
  Frozen(const Frozen&) = delete;
  Frozen& operator=(const Frozen&) = delete;

 private:
  JackServer& server_;
};

// A client that hears of every connection the server makes, to tell whether any touched a port:
// one made and undone in between is seen too. The callback runs on libjack's notification
// thread, which libjack may cancel at any instruction: it only stores into atomics.
class ConnectionWatch {
 public:
  ConnectionWatch() {
    jack_status_t status{};
    client_ = jack_client_open("watch", JackNoStartServer, &status);
    if (!client_) return;
    jack_set_port_connect_callback(client_, &ConnectionWatch::Connected, this);
    if (jack_activate(client_) != 0) {
      jack_client_close(client_);
      client_ = nullptr;
    }
  }
  ~ConnectionWatch() {
    if (client_) jack_client_close(client_);
  }
  ConnectionWatch(const ConnectionWatch&) = delete;
  ConnectionWatch& operator=(const ConnectionWatch&) = delete;

  bool Ok() const { return client_ != nullptr; }
  // The connections made so far that had `port` (a full name) at one end.
  int ConnectionsOf(const std::string& port) const {
    int found = 0;
    const int seen = std::min(count_.load(), kSlots);
    for (int i = 0; i < seen; ++i) {
      const uint64_t ends = made_[static_cast<std::size_t>(i)].load();
      for (const jack_port_id_t id : {static_cast<jack_port_id_t>(ends >> 32),
                                      static_cast<jack_port_id_t>(ends & 0xFFFFFFFFu)}) {
        const jack_port_t* end = jack_port_by_id(client_, id);
        if (end && port == jack_port_name(end)) ++found;
      }
    }
    return found;
  }

 private:
  static constexpr int kSlots = 64;
  static void Connected(jack_port_id_t a, jack_port_id_t b, int connect, void* self) {
    if (!connect) return;
    auto& watch = *static_cast<ConnectionWatch*>(self);
    const int slot = watch.count_.fetch_add(1);
    if (slot < kSlots) watch.made_[static_cast<std::size_t>(slot)].store(uint64_t{a} << 32 | b);
  }

  jack_client_t* client_ = nullptr;
  std::array<std::atomic<uint64_t>, kSlots> made_{};
  std::atomic<int> count_{0};
};

// Each test has a server of its own, which it may stop, hang or leave stalled.
class ProgramOnJack : public ::testing::Test {
 protected:
  // False, with the reason given to the test, when the server did not come up.
  ::testing::AssertionResult StartServer(bool synchronous = true) {
    server_ = std::make_unique<JackServer>(0, 48000, synchronous);
    if (server_->Running()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "the private " << server_->Kind() << " did not start: " << server_->Failure();
  }
  JackServer& Server() { return *server_; }
  // For a failure message: the program, the peer's ports, the server.
  std::string Situation(ProgramRun& run, const JackPeer& peer) {
    return run.Why() + "\n" + peer.ConnectionState() + "\n" + std::string(server_->Kind()) +
           server_->LastWords();
  }

 private:
  std::unique_ptr<JackServer> server_;
};

// At a logout the session ends the program while the server may hang (a JACK server stopped,
// or one whose libjack keeps a lock for ever): it must end all the same, with the settings
// saved first. SIGSTOP makes jackd take every request and answer none.
TEST_F(ProgramOnJack, ASessionEndOnAHungServerSavesAndEnds) {
  // A synchronous jackd that resumes with a cycle due from a client that has died meanwhile
  // waits for it 10 client timeouts (100 s) before it lets the client go: jackd's own doing,
  // which this test would wait out for each case.
  ASSERT_TRUE(StartServer(/*synchronous=*/false));
  if (Server().Kind() != "jackd") GTEST_SKIP() << "stopped with SIGSTOP on jackd only";
  struct Case {
    int signal;
    const char* name;
  };
  for (const Case& c : {Case{SIGTERM, "SIGTERM"}, Case{SIGHUP, "SIGHUP"}}) {
    SCOPED_TRACE(c.name);
    JackPeer peer;
    ASSERT_TRUE(peer.Ok()) << "the JACK test peer could not open its client";
    ProgramRun run(RanBetween(peer.SourceName(), peer.SinkName()));
    ASSERT_TRUE(run.Start()) << run.Why();
    ASSERT_TRUE(Relays(run, peer, kUpLimit)) << "the thru did not resume: " << Situation(run, peer);
    run.RemoveSetupIni();  // what is there after the end, the end wrote
    {
      const Frozen frozen(Server());
      const auto start = std::chrono::steady_clock::now();
      run.Signal(c.signal);
      const bool ended = run.AwaitEnd(kEndLimit);
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      std::printf("%s on a stopped jackd: the program %s after %.2f s\n", c.name,
                  ended ? "ended" : "was still running", took.count());
      std::fflush(stdout);
      ASSERT_TRUE(ended) << "the program hung at its end: " << run.Why();
    }
    EXPECT_EQ(run.ExitStatus(), 0) << run.Why();
    const std::string ini = run.SetupIni();
    EXPECT_THAT(ini, HasSubstr("[PORTS]\nMIDIINPORT=0\nMIDIOUTPORT=1\n"));
    EXPECT_THAT(ini, HasSubstr("[STATE]\nRUNNING=1\n"));
  }
}

// Another client has come up first and stands where the thru's ports stood in the lists: the
// thru must wait for its own ports, by name, and start on them once they come.
TEST_F(ProgramOnJack, TheThruResumesOnItsOwnPortsNotOnWhatStandsAtTheirPositions) {
  ASSERT_TRUE(StartServer());
  ConnectionWatch watch;
  ASSERT_TRUE(watch.Ok()) << "the connection watch could not open its client";
  JackPeer early("early");
  ASSERT_TRUE(early.Ok()) << "the client early could not open";
  ProgramRun run(RanBetween("late:source", "late:sink"));
  ASSERT_TRUE(run.Start()) << run.Why();
  // It has looked at the ports once it waits, or runs.
  const auto decided = [&] {
    const std::string state = run.TrayState();
    return state.find("look=waiting\n") != std::string::npos ||
           state.find("(running)") != std::string::npos;
  };
  ASSERT_TRUE(AwaitWhileRunning(run, decided, kUpLimit))
      << "the program neither waited for its ports nor ran: " << run.Why() << "\ntray state:\n"
      << run.TrayState();
  EXPECT_THAT(run.TrayState(), Not(HasSubstr("(running)"))) << "it started on early's ports";

  JackPeer late("late");
  ASSERT_TRUE(late.Ok()) << "the client late could not open";
  EXPECT_TRUE(Relays(run, late, kUpLimit))
      << "the thru did not start on late's ports: " << Situation(run, late);
  for (const std::string& port : {early.SourceName(), early.SinkName()})
    EXPECT_EQ(watch.ConnectionsOf(port), 0) << port << " was connected";

  run.Signal(SIGTERM);
  ASSERT_TRUE(run.AwaitEnd(kEndLimit)) << "the program hung at its end: " << run.Why();
  EXPECT_EQ(run.ExitStatus(), 0) << run.Why();
}

// The server stops and starts again under the running thru: once the server and the peer are
// back, the thru relays again with no key pressed.
TEST_F(ProgramOnJack, TheThruResumesOnAServerThatCameBack) {
  ASSERT_TRUE(StartServer());
  auto peer = std::make_unique<JackPeer>();
  ASSERT_TRUE(peer->Ok()) << "the JACK test peer could not open its client";
  ProgramRun run(RanBetween(peer->SourceName(), peer->SinkName()));
  ASSERT_TRUE(run.Start()) << run.Why();
  ASSERT_TRUE(Relays(run, *peer, kUpLimit)) << "the thru did not resume: " << Situation(run, *peer);

  peer.reset();  // a client of the dead server is closed before one of the next opens
  Server().Kill();
  ASSERT_TRUE(Server().Start()) << Server().Failure();
  ASSERT_TRUE(run.Running()) << "the program did not live through the server's end: " << run.Why();
  peer = std::make_unique<JackPeer>();
  ASSERT_TRUE(peer->Ok()) << "the JACK test peer could not open its client again";
  EXPECT_TRUE(Relays(run, *peer, kUpLimit))
      << "the thru did not start again on the server that came back: " << Situation(run, *peer);

  run.Signal(SIGTERM);
  ASSERT_TRUE(run.AwaitEnd(kEndLimit)) << "the program hung at its end: " << run.Why();
  EXPECT_EQ(run.ExitStatus(), 0) << run.Why();
  EXPECT_THAT(run.SetupIni(), HasSubstr("[STATE]\nRUNNING=1\n"));
}

}  // namespace
}  // namespace varnok::test
