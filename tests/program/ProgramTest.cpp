// The real program on a real JACK server (a private jackd, or a private PipeWire daemon on the
// PipeWire tier) beside test clients: its end against a server that hangs, and the thru it brings
// back by itself, in the window and headless. Every wait is for something the clients can see,
// bounded only to catch a hang.
#include <gmock/gmock.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "ProgramFixture.h"

namespace varnok::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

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

// The two front ends of the one session, as each shows its state: the window on Qt's offscreen
// platform with its tray (TrayStateFile.h), and the headless program, with no display platform
// at all, in its status lines.
struct FrontEnd {
  const char* name;
  Launch launch;
  std::string (ProgramRun::*state)() const;
  const char* waiting;   // in its state while it waits for its ports
  const char* relaying;  // ... and while the thru runs
};
const FrontEnd kFrontEnds[] = {
    {"window", {}, &ProgramRun::TrayState, "look=waiting\n", "(running)"},
    {"headless", {{"--headless"}, /*offscreen=*/false}, &ProgramRun::Said, "waiting for",
     "relaying from"},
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
  for (const FrontEnd& end : kFrontEnds) {
    SCOPED_TRACE(end.name);
    ServerWatch watch;
    ASSERT_TRUE(watch.Ok()) << "the server watch could not open its client";
    JackPeer early("early");
    ASSERT_TRUE(early.Ok()) << "the client early could not open";
    ProgramRun run(RanBetween("late:source", "late:sink"));
    ASSERT_TRUE(run.Start(end.launch)) << run.Why();
    const auto state = [&] { return (run.*end.state)(); };
    // It has looked at the ports once it waits, or runs.
    const auto decided = [&] {
      return state().find(end.waiting) != std::string::npos ||
             state().find(end.relaying) != std::string::npos;
    };
    ASSERT_TRUE(AwaitWhileRunning(run, decided, kUpLimit))
        << "the program neither waited for its ports nor ran: " << run.Why() << "\nits state:\n"
        << state();
    EXPECT_THAT(state(), Not(HasSubstr(end.relaying))) << "it started on early's ports";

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
}

// The server stops and starts again under the running thru: once the server and the peer are
// back, the thru relays again with no key pressed and no signal sent.
TEST_F(ProgramOnJack, TheThruResumesOnAServerThatCameBack) {
  ASSERT_TRUE(StartServer());
  for (const FrontEnd& end : kFrontEnds) {
    SCOPED_TRACE(end.name);
    auto peer = std::make_unique<JackPeer>();
    ASSERT_TRUE(peer->Ok()) << "the JACK test peer could not open its client";
    ProgramRun run(RanBetween(peer->SourceName(), peer->SinkName()));
    ASSERT_TRUE(run.Start(end.launch)) << run.Why();
    ASSERT_TRUE(Relays(run, *peer, kUpLimit))
        << "the thru did not resume: " << Situation(run, *peer);

    peer.reset();  // a client of the dead server is closed before one of the next opens
    Server().Kill();
    ASSERT_TRUE(Server().Start()) << Server().Failure();
    ASSERT_TRUE(run.Running()) << "the program did not live through the server's end: "
                               << run.Why();
    peer = std::make_unique<JackPeer>();
    ASSERT_TRUE(peer->Ok()) << "the JACK test peer could not open its client again";
    EXPECT_TRUE(Relays(run, *peer, kUpLimit))
        << "the thru did not start again on the server that came back: " << Situation(run, *peer);

    run.Signal(SIGTERM);
    ASSERT_TRUE(run.AwaitEnd(kEndLimit)) << "the program hung at its end: " << run.Why();
    EXPECT_EQ(run.ExitStatus(), 0) << run.Why();
    EXPECT_THAT(run.SetupIni(), HasSubstr("[STATE]\nRUNNING=1\n"));
  }
}

}  // namespace
}  // namespace varnok::test
