// The relay on a real JACK server: a private jackd with the dummy driver, or a private PipeWire
// daemon when the program runs on PipeWire's libjack (the PipeWire tier).
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/metadata.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BehaviourTable.h"
#include "JackEnvironment.h"
#include "JackPeer.h"
#include "BackEndAccess.h"
#include "JackSystem.h"
#include "PipeWireServer.h"
#include "PortLookup.h"

namespace varnok::test {

namespace {
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new JackEnvironment);

class JackUnderTest final : public SystemUnderTest {
 public:
  std::string Missing() override {
    if (!SharedJackServer()) return "no private JACK server was set up";
    if (PipeWireServer::LibjackPipeWireVersion() < 0)
      return std::string("PipeWire's libjack gives no version to read the table by: ") +
             jack_get_version_string();
    return SharedJackServer()->Running()
               ? ""
               : "the private jackd is not running: " + SharedJackServer()->Failure();
  }
  Carriage Carries() override {
    // PipeWire's libjack carries MIDI between ports as UMP from 1.3.81 (the 1.4 series) on.
    return PipeWireServer::LibjackPipeWireVersion() >= 10381 ? Carriage::kThroughUmp
                                                            : Carriage::kAsSent;
  }
  std::unique_ptr<MidiSystem> MakeSystem() override { return JackSystem::Open(); }
  std::unique_ptr<TestPeer> MakePeer() override {
    auto p = std::make_unique<JackPeer>();
    return p->Ok() ? std::move(p) : nullptr;
  }
};
}  // namespace

SystemUnderTest& TheSystemUnderTest() {
  static JackUnderTest jack;
  return jack;
}

namespace {
using namespace std::chrono_literals;
using Access = JackSystemTestAccess;

// Another client sees a connection change once the server has published the new graph, which can
// be a cycle after the call returned; wait for it, within bounds.
int ConnectionsSettled(jack_port_t* port, int expected) {
  int n = jack_port_connected(port);
  for (int i = 0; i < 200 && n != expected; ++i) {
    std::this_thread::sleep_for(5ms);
    n = jack_port_connected(port);
  }
  return n;
}

class JackRelay : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SharedJackServerRunning()) << "jackd did not start";
    auto sys = JackSystem::Open();
    ASSERT_TRUE(sys) << "no JACK client could be opened on " << SharedJackServer()->Name();
    jack = sys.get();
    ports = std::make_unique<ThruSession>(std::move(sys));
    ASSERT_TRUE(peer.Ok()) << "the JACK test peer could not open its client";
  }
  JackPeer peer;
  JackSystem* jack = nullptr;
  std::unique_ptr<ThruSession> ports;  // closed before the peer goes
};

TEST_F(JackRelay, ForwardsAtTheSameFrameOffset) {
  ASSERT_TRUE(OpenBetween(*ports, peer));
  peer.SendAt({{0, {0x90, 0x3C, 0x64}},
               {17, {0xF8}},
               {100, {0x80, 0x3C, 0x40}},
               {255, {0xB0, 0x01, 0x02}}});
  const auto got = peer.TakeTimed(4, 2s);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].first, 0u);
  EXPECT_EQ(got[1].first, 17u);
  EXPECT_EQ(got[2].first, 100u);
  EXPECT_EQ(got[3].first, 255u);
}

TEST_F(JackRelay, OwnOutputPortIsLeftForTheUserToPatch) {
  ASSERT_TRUE(ListsShowPeer(*ports, peer));
  const int src = IndexOfPort(ports->Listed(Direction::kIn), peer.SourceName());
  ASSERT_GE(src, 0);
  ASSERT_TRUE(ports->Open(Direction::kIn, src));
  ASSERT_TRUE(ports->Open(Direction::kOut, -1));
  // Nothing is connected to our output; patch it by hand, as a user would in a patchbay.
  const std::string own_out = Access::OutputPortName(*jack);
  // Another client learns of our ports from the server, and PipeWire tells a client that has
  // just opened of the ports already there a little later: until then its libjack finds no such
  // port, and jack_connect fails with EINVAL.
  jack_port_t* own = nullptr;
  ASSERT_TRUE(PumpUntil(
      *ports, [&] { return (own = jack_port_by_name(peer.Client(), own_out.c_str())) != nullptr; },
      5s))
      << "the peer's client never saw " << own_out;
  EXPECT_EQ(ConnectionsSettled(own, 0), 0);
  ASSERT_EQ(jack_connect(peer.Client(), own_out.c_str(), peer.SinkName().c_str()), 0);
  ASSERT_TRUE(peer.WaitConnected(5s));
  EXPECT_EQ(RunThrough(*ports, peer, 0, {{0xC2, 0x05}}, 1), (std::vector<Bytes>{{0xC2, 0x05}}));
  ports->Close(Direction::kIn);
  ports->Close(Direction::kOut);
  // Closing leaves the user's own connection alone.
  EXPECT_EQ(ConnectionsSettled(jack_port_by_name(peer.Client(), own_out.c_str()), 1), 1);
}

// The table's cases that a server carrying MIDI as UMP changes, sent from the peer's source
// straight to its own sink with no thru between: what arrives is what the table says our input
// gets (BehaviourCase::through_ump) on such a server, and the events as sent on any other. So
// the change is the server's, made before any client reads the events.
TEST_F(JackRelay, WhatTheServerChangesArrivesSoOnADirectLink) {
  ASSERT_EQ(jack_connect(peer.Client(), peer.SourceName().c_str(), peer.SinkName().c_str()), 0);
  ASSERT_TRUE(peer.WaitConnected(5s));
  const bool ump = TheSystemUnderTest().Carries() == Carriage::kThroughUmp;
  const Bytes marker{0xF6};  // Tune Request: passes every server unchanged
  for (const auto& c : BehaviourCases()) {
    if (!c.through_ump) continue;
    SCOPED_TRACE(c.name);
    auto events = c.in;
    events.push_back(marker);
    peer.Send(events);
    std::vector<Bytes> got;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::find(got.begin(), got.end(), marker) == got.end() &&
           std::chrono::steady_clock::now() < deadline)
      for (auto& m : peer.Take(events.size(), 200ms)) got.push_back(std::move(m));
    ASSERT_FALSE(got.empty());
    ASSERT_EQ(got.back(), marker) << "the marker never came, or something came after it";
    got.pop_back();
    EXPECT_EQ(got, ump ? c.through_ump->arrives : c.in);
  }
}

TEST_F(JackRelay, SystemNameIsTheServerThatAnswers) {
  EXPECT_EQ(jack->SystemName(), SharedJackServer()->Kind() == "pipewire" ? "PipeWire" : "JACK");
}

// Every key of every channel held and every pedal down: closing the output then sends 2,064
// releases, more than one cycle carries on PipeWire (1,364 short messages), where a client that
// writes more overruns libjack's buffers. All of them arrive, in order, over as many cycles as
// it takes.
TEST_F(JackRelay, ReleasesEveryKeyOfEveryChannelWhenTheOutputCloses) {
  ASSERT_TRUE(OpenBetween(*ports, peer));
  std::vector<Bytes> releases;
  for (uint8_t ch = 0; ch < 16; ++ch) {
    std::vector<std::pair<uint32_t, Bytes>> down{{0u, {uint8_t(0xB0 | ch), 0x40, 0x7F}}};
    for (uint8_t key = 0; key < 128; ++key) {
      down.push_back({key, {uint8_t(0x90 | ch), key, 0x64}});
      releases.push_back({uint8_t(0x80 | ch), key, 0x40});
    }
    releases.push_back({uint8_t(0xB0 | ch), 0x40, 0x00});
    peer.SendAt(down);  // a channel a cycle, well within what a cycle carries
    ASSERT_EQ(peer.TakeTimed(down.size(), 2s).size(), down.size()) << "channel " << int(ch);
  }
  ASSERT_TRUE(ports->Close(Direction::kOut));
  std::vector<Bytes> got;
  for (int tries = 0; tries < 20 && got.size() < releases.size(); ++tries)
    for (auto& m : peer.Take(releases.size() - got.size(), 100ms)) got.push_back(std::move(m));
  EXPECT_EQ(got.size(), releases.size());
  EXPECT_TRUE(got == releases) << "the releases arrived out of order or changed";
}

// Two sources patched into our input, each sending 1,000 messages in the same cycle: each is
// within what a cycle carries, together they are not. What the output cannot take is refused
// and counted; what it takes is the start of each source's messages, in order.
TEST_F(JackRelay, TwoSourcesBeyondWhatACycleCarriesAreCutInOrder) {
  ASSERT_TRUE(OpenBetween(*ports, peer));
  JackPeer other("peer2");
  ASSERT_TRUE(other.Ok()) << "the second test peer could not open its client";
  ASSERT_EQ(jack_connect(other.Client(), other.SourceName().c_str(),
                         Access::InputPortName(*jack).c_str()),
            0);
  // Live once a message from it has come round (PipeWire makes a link active cycles later).
  const Bytes hello{0xC1, 0x00};
  bool live = false;
  for (int tries = 0; tries < 50 && !live; ++tries) {
    other.Send({hello});
    for (const auto& m : peer.Take(1, 100ms)) live = live || m == hello;
  }
  ASSERT_TRUE(live) << "the second source's messages never came through";
  std::this_thread::sleep_for(50ms);
  peer.Take(1, 0ms);  // a second hello, sent while the first was on its way
  std::vector<std::pair<uint32_t, Bytes>> sent[2];
  for (int i = 0; i < 1000; ++i)
    for (uint8_t s = 0; s < 2; ++s)
      sent[s].push_back(
          {uint32_t(i / 4), {uint8_t(0xB0 | s), uint8_t(i & 0x7F), uint8_t((i >> 7) & 0x7F)}});
  const auto& counters = ports->GetRelay().Counters();
  const uint64_t received_before = counters.Received();
  const uint64_t refused_before = counters.send_failed.load();
  peer.SendAt(sent[0]);
  other.SendAt(sent[1]);
  // The relay takes every message in and passes or refuses it, as its counters say; on a loaded
  // machine the cycles that carry them can come seconds late, so the wait follows the counters.
  for (int tries = 0; tries < 200 && counters.Received() - received_before < 2000; ++tries)
    std::this_thread::sleep_for(50ms);
  ASSERT_GE(counters.Received() - received_before, 2000u)
      << "the relay did not take in the two sources' messages within 10 s";
  const auto refused = [&] { return counters.send_failed.load() - refused_before; };
  std::vector<Bytes> got[2];
  for (int tries = 0; tries < 50 && got[0].size() + got[1].size() + refused() < 2000; ++tries)
    for (auto& [frame, m] : peer.TakeTimed(2000, 100ms))
      if (m != hello) got[m[0] & 1].push_back(m);  // a late hello is no part of the count
  EXPECT_EQ(got[0].size() + got[1].size() + refused(), 2000u);
  for (uint8_t s = 0; s < 2; ++s) {
    ASSERT_LE(got[s].size(), sent[s].size());
    for (std::size_t i = 0; i < got[s].size(); ++i)
      ASSERT_EQ(got[s][i], sent[s][i].second) << "source " << int(s) << ", message " << i;
  }
}

// Two ports of one shown name (the same pretty name here) are numbered in the listing's order,
// keep their full names as what finds them again, and each opens its own.
TEST_F(JackRelay, PortsOfOneShownNameAreNumberedAndEachOpensItsOwn) {
  jack_client_t* client = peer.Client();
  // The names go before the ports: jackd keeps them in its database, and PipeWire gives a
  // port's id to the next client's port and keeps the name set on it. PipeWire 0.3.65 does not
  // tell other clients that a name was removed, only that it changed: it is emptied first.
  struct PrettyNames {
    jack_client_t* client;
    std::vector<jack_uuid_t> subjects = {};
    ~PrettyNames() {
      for (const jack_uuid_t subject : subjects) {
        jack_set_property(client, subject, JACK_METADATA_PRETTY_NAME, "", nullptr);
        jack_remove_properties(client, subject);
      }
    }
  } named{client};
  for (const char* name : {"twin_a", "twin_b"}) {
    jack_port_t* port =
        jack_port_register(client, name, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    ASSERT_NE(port, nullptr) << name;
    named.subjects.push_back(jack_port_uuid(port));
    ASSERT_EQ(jack_set_property(client, named.subjects.back(), JACK_METADATA_PRETTY_NAME,
                                "Twin Synth", nullptr),
              0)
        << name;
  }
  const auto& listed = ports->Listed(Direction::kIn);
  ASSERT_TRUE(PumpUntil(
      *ports,
      [&] {
        NullList in, out;
        ports->FillPortLists(in, out);
        return IndexOfPort(listed, "Twin Synth (2)") >= 0;
      },
      5s))
      << "the pretty names never showed";
  const int first = IndexOfPort(listed, "Twin Synth");
  const int second = IndexOfPort(listed, "Twin Synth (2)");
  ASSERT_GE(first, 0);
  ASSERT_LT(first, second);
  const std::string peer_client = jack_get_client_name(client);
  EXPECT_EQ((std::set<std::string>{listed[first].key, listed[second].key}),
            (std::set<std::string>{peer_client + ":twin_a", peer_client + ":twin_b"}));
  EXPECT_EQ(listed[first].lasting, listed[first].key);
  EXPECT_EQ(listed[second].lasting, listed[second].key);
  const std::string chosen = listed[second].key, other = listed[first].key;
  ASSERT_TRUE(ports->Open(Direction::kIn, second));
  EXPECT_EQ(ConnectionsSettled(jack_port_by_name(client, chosen.c_str()), 1), 1);
  EXPECT_EQ(ConnectionsSettled(jack_port_by_name(client, other.c_str()), 0), 0);
  ports->Close(Direction::kIn);
}

TEST_F(JackRelay, ClosingDisconnectsWhatOpeningConnected) {
  ASSERT_TRUE(OpenBetween(*ports, peer));
  jack_port_t* in = jack_port_by_name(peer.Client(), Access::InputPortName(*jack).c_str());
  jack_port_t* out = jack_port_by_name(peer.Client(), Access::OutputPortName(*jack).c_str());
  EXPECT_EQ(ConnectionsSettled(in, 1), 1);
  EXPECT_EQ(ConnectionsSettled(out, 1), 1);
  ports->Close(Direction::kIn);
  ports->Close(Direction::kOut);
  EXPECT_EQ(ConnectionsSettled(in, 0), 0);
  EXPECT_EQ(ConnectionsSettled(out, 0), 0);
}

}  // namespace
}  // namespace varnok::test
