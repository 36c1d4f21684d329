// The behaviour table and the port cases, on whichever MIDI system the test program provides.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>

#include "BehaviourTable.h"
#include "PortLookup.h"

namespace varnok::test {
namespace {

using namespace std::chrono_literals;

struct RecordedList final : PortListView {
  std::vector<std::string> entries;
  void AppendEntry(std::string_view t) override { entries.emplace_back(t); }
};

class RelayOnSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = TheSystemUnderTest().Missing();
    ASSERT_TRUE(missing.empty()) << missing;
    auto system = TheSystemUnderTest().MakeSystem();
    ASSERT_TRUE(system) << "the MIDI system under test opened no client";
    ports = std::make_unique<ThruSession>(std::move(system));
    peer = TheSystemUnderTest().MakePeer();
    ASSERT_TRUE(peer) << "the test peer could not open its ports";
  }
  std::unique_ptr<TestPeer> peer;
  std::unique_ptr<ThruSession> ports;  // closed before the peer goes
};

class BehaviourTable : public RelayOnSystem, public ::testing::WithParamInterface<BehaviourCase> {};

TEST_P(BehaviourTable, Case) {
  ASSERT_TRUE(OpenBetween(*ports, *peer));
  const auto& c = GetParam();
  const auto& out = ExpectedOut(c, TheSystemUnderTest().Carries());
  EXPECT_EQ(RunThrough(*ports, *peer, c.flags, c.in, out.size()), out)
      << (&out != &c.out ? c.through_ump->why : "");
}

INSTANTIATE_TEST_SUITE_P(Relay, BehaviourTable, ::testing::ValuesIn(BehaviourCases()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(RelayOnSystem, ListsShowOthersPortsAndOursFirstInOutputs) {
  ASSERT_TRUE(ListsShowPeer(*ports, *peer));
  RecordedList in, out;
  ports->FillPortLists(in, out);
  EXPECT_NE(std::find(in.entries.begin(), in.entries.end(), peer->SourceName()), in.entries.end());
  EXPECT_NE(std::find(out.entries.begin(), out.entries.end(), peer->SinkName()), out.entries.end());
  ASSERT_FALSE(out.entries.empty());
  EXPECT_EQ(out.entries[0], ports->System().OwnOutputName());
  for (const auto& e : in.entries) EXPECT_EQ(e.find(kClientName), std::string::npos) << e;
  for (std::size_t i = 1; i < out.entries.size(); ++i)
    EXPECT_EQ(out.entries[i].find(kClientName), std::string::npos) << out.entries[i];
}

TEST_F(RelayOnSystem, SourceGoneBetweenListingAndOpeningFailsCleanly) {
  ASSERT_TRUE(ListsShowPeer(*ports, *peer));
  const int source = IndexOfPort(ports->Listed(Direction::kIn), peer->SourceName());
  ASSERT_GE(source, 0);
  peer->RemoveSource();
  EXPECT_FALSE(ports->Open(Direction::kIn, source));
  EXPECT_FALSE(ports->IsOpen(Direction::kIn));
  EXPECT_FALSE(ports->Close(Direction::kIn));
  peer->RestoreSource();
}

TEST_F(RelayOnSystem, NothingArrivesWithoutOutputOrAfterInputClosed) {
  ASSERT_TRUE(OpenBetween(*ports, *peer));
  ASSERT_TRUE(ports->Close(Direction::kOut));
  peer->Send({{0x90, 0x3C, 0x64}, {0xF8}});
  EXPECT_TRUE(peer->Take(1, 300ms).empty());

  ports->Close(Direction::kIn);
  ASSERT_TRUE(OpenBetween(*ports, *peer));
  ASSERT_TRUE(ports->Close(Direction::kIn));
  peer->Send({{0x90, 0x3C, 0x64}, {0xF8}});
  EXPECT_TRUE(peer->Take(1, 300ms).empty());
  EXPECT_TRUE(ports->Close(Direction::kOut));
}

TEST_F(RelayOnSystem, ReopenAfterCloseRelaysAgain) {
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(OpenBetween(*ports, *peer)) << round;
    EXPECT_EQ(RunThrough(*ports, *peer, 0, {{0xB0, 0x07, static_cast<uint8_t>(round)}}, 1),
              (std::vector<Bytes>{{0xB0, 0x07, static_cast<uint8_t>(round)}}));
    EXPECT_TRUE(ports->Close(Direction::kIn));
    EXPECT_TRUE(ports->Close(Direction::kOut));
  }
}

// No note left hanging: what the relay sounded is ended when a filter, Stop or close cuts it off.

TEST_F(RelayOnSystem, HeldNoteStillEndsAfterItsChannelOrKindIsTicked) {
  ASSERT_TRUE(OpenBetween(*ports, *peer));
  ASSERT_EQ(
      RunThrough(*ports, *peer, 0, {{0x92, 0x3C, 0x64}, {0x93, 0x40, 0x64}, {0xB2, 0x40, 0x7F}}, 3)
          .size(),
      3u);
  const uint32_t ticked = ChannelBit(3) | KindBit(kNote) | KindBit(kController);
  EXPECT_EQ(RunThrough(*ports, *peer, ticked,
                       {{0x82, 0x3C, 0x40},   // ends a note we sounded: passes
                        {0x92, 0x3D, 0x64},   // a new note: filtered
                        {0x82, 0x3D, 0x40},   // ...so its Note Off is filtered too
                        {0x82, 0x3C, 0x40},   // already ended: filtered
                        {0x93, 0x40, 0x00},   // velocity 0 ends a note: passes
                        {0xB2, 0x40, 0x00},   // pedal up where we pressed it: passes
                        {0xB2, 0x40, 0x00},   // pedal already up: filtered
                        {0xB2, 0x07, 0x10}},  // any other controller: filtered
                       3),
            (std::vector<Bytes>{{0x82, 0x3C, 0x40}, {0x93, 0x40, 0x00}, {0xB2, 0x40, 0x00}}));
}

TEST_F(RelayOnSystem, StopReleasesExactlyWhatIsStillSounding) {
  ASSERT_TRUE(OpenBetween(*ports, *peer));
  ASSERT_EQ(RunThrough(*ports, *peer, 0,
                       {{0x90, 0x40, 0x64},
                        {0x90, 0x3C, 0x64},
                        {0x95, 0x30, 0x50},
                        {0x90, 0x43, 0x64},
                        {0x80, 0x43, 0x40},
                        {0xB0, 0x40, 0x7F}},
                       6)
                .size(),
            6u);
  // Never let through: no Note Off may follow it.
  ASSERT_TRUE(RunThrough(*ports, *peer, ChannelBit(7), {{0x96, 0x24, 0x64}}, 0).empty());
  ASSERT_TRUE(ports->Close(Direction::kIn));
  ASSERT_TRUE(ports->Close(Direction::kOut));
  EXPECT_EQ(peer->Take(4, 2s),
            (std::vector<Bytes>{
                {0x80, 0x3C, 0x40}, {0x80, 0x40, 0x40}, {0xB0, 0x40, 0x00}, {0x85, 0x30, 0x40}}));
  EXPECT_TRUE(peer->Take(1, 300ms).empty());

  // Released once: a second round with nothing held sends nothing.
  ASSERT_TRUE(OpenBetween(*ports, *peer));
  ASSERT_TRUE(ports->Close(Direction::kIn));
  ASSERT_TRUE(ports->Close(Direction::kOut));
  EXPECT_TRUE(peer->Take(1, 300ms).empty());
}

// Ports that vanish and come back. The window takes the system's notifications from its event
// loop; here the test does it, with PumpUntil.

void PumpFor(ThruSession& ports, std::chrono::milliseconds time) {
  PumpUntil(
      ports, [] { return false; }, time);
}

// Takes the system's notifications until, after one of them, the listing shows the port or no
// longer shows it, as `listed` says; false if none does within 3 s. A notification can be older
// news (JACK through PipeWire tells of ports and clients of the previous test late), so one
// notification alone does not have to be this change.
bool ListingFollows(ThruSession& ports,
                    Direction direction, const std::string& name, bool listed) {
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{ports.System().NotifyFd(), POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0 || !ports.HandleNotifications().ports) continue;
    NullList in, out;
    ports.FillPortLists(in, out);
    if ((IndexOfPort(ports.Listed(direction), name) >= 0) == listed) return true;
  }
  return false;
}

TEST_F(RelayOnSystem, PortsComingAndGoingAreNotified) {
  ASSERT_GE(ports->System().NotifyFd(), 0);
  PumpFor(*ports, 100ms);  // what the peer's own start-up announced
  peer->RemoveSource();
  EXPECT_TRUE(ListingFollows(*ports, Direction::kIn, peer->SourceName(), false));
  peer->RestoreSource();
  EXPECT_TRUE(ListingFollows(*ports, Direction::kIn, peer->SourceName(), true));
  peer->RemoveSink();
  EXPECT_TRUE(ListingFollows(*ports, Direction::kOut, peer->SinkName(), false));
  peer->RestoreSink();
  EXPECT_TRUE(ListingFollows(*ports, Direction::kOut, peer->SinkName(), true));
}

struct Unplug {
  const char* name;
  void (TestPeer::*remove)();
  void (TestPeer::*restore)();
  bool source_stays;  // what the peer sends while the port is away still reaches the relay
};
void PrintTo(const Unplug& u, std::ostream* os) { *os << u.name; }

class Replug : public RelayOnSystem, public ::testing::WithParamInterface<Unplug> {};

TEST_P(Replug, PortBackUnderItsNameIsAttachedAgainAndTrafficResumes) {
  ASSERT_TRUE(OpenBetween(*ports, *peer));
  for (uint8_t round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const auto cc = [&](uint8_t n) {
      return Bytes{0xB0, 0x07, static_cast<uint8_t>(round * 4 + n)};
    };
    ASSERT_EQ(RunThrough(*ports, *peer, 0, {cc(1)}, 1), std::vector<Bytes>{cc(1)});
    ((*peer).*GetParam().remove)();
    PumpFor(*ports, 200ms);
    // Still open, with nowhere to take from or deliver to.
    EXPECT_TRUE(ports->IsOpen(Direction::kIn));
    EXPECT_TRUE(ports->IsOpen(Direction::kOut));
    const uint64_t received = ports->GetRelay().Counters().Received();
    peer->Send({cc(2)});
    EXPECT_TRUE(peer->Take(1, 200ms).empty());
    // The relay has taken it and sent it nowhere before the port comes back: on a loaded
    // machine it may still be on its way after the 200 ms, and would then rightly pass.
    // Both waits end at once on a quiet machine; on 2 cores beside busy loops the server's
    // cycles came seconds apart, and the reattachment took longer than 5 s.
    if (GetParam().source_stays) {
      ASSERT_TRUE(PumpUntil(
          *ports, [&] { return ports->GetRelay().Counters().Received() > received; }, 20s));
    }
    ((*peer).*GetParam().restore)();
    ASSERT_TRUE(PumpUntil(
        *ports, [&] { return peer->WaitConnected(10ms); }, 20s));
    // Only what is sent now arrives: nothing from the time the port was away.
    EXPECT_EQ(RunThrough(*ports, *peer, 0, {cc(3)}, 1), std::vector<Bytes>{cc(3)});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Relay, Replug,
    ::testing::Values(Unplug{"source", &TestPeer::RemoveSource, &TestPeer::RestoreSource, false},
                      Unplug{"sink", &TestPeer::RemoveSink, &TestPeer::RestoreSink, true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(RelayOnSystem, StopWhileUnpluggedClosesCleanlyAndTheNextOpenWorks) {
  ASSERT_TRUE(OpenBetween(*ports, *peer));
  ASSERT_EQ(RunThrough(*ports, *peer, 0, {{0x90, 0x3C, 0x64}}, 1).size(), 1u);
  peer->RemoveSource();
  peer->RemoveSink();
  PumpFor(*ports, 200ms);
  EXPECT_TRUE(ports->Close(Direction::kIn));
  EXPECT_TRUE(ports->Close(Direction::kOut));  // its release of the held note goes nowhere
  peer->RestoreSource();
  peer->RestoreSink();
  PumpFor(*ports, 200ms);  // closed: nothing is attached again
  EXPECT_TRUE(peer->Take(1, 200ms).empty());
  ASSERT_TRUE(OpenBetween(*ports, *peer));
  EXPECT_EQ(RunThrough(*ports, *peer, 0, {{0xC0, 0x09}}, 1), (std::vector<Bytes>{{0xC0, 0x09}}));
}

}  // namespace
}  // namespace varnok::test
