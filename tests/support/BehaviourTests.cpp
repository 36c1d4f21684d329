// The behaviour table and the port cases, on whichever MIDI system the test program provides.
#include <gtest/gtest.h>

#include <algorithm>

#include "BehaviourTable.h"

namespace varnok::test {
namespace {

using namespace std::chrono_literals;

struct NullList final : PortListView {
  std::vector<std::string> entries;
  void AppendEntry(std::string_view t) override { entries.emplace_back(t); }
};

class RelayOnSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TheSystemUnderTest().Available()) GTEST_SKIP() << "MIDI system not available";
    ports = std::make_unique<MidiPorts>(TheSystemUnderTest().MakeSystem());
    peer = TheSystemUnderTest().MakePeer();
    ASSERT_TRUE(peer);
  }
  std::unique_ptr<TestPeer> peer;
  std::unique_ptr<MidiPorts> ports;  // closed before the peer goes
};

class BehaviourTable : public RelayOnSystem, public ::testing::WithParamInterface<BehaviourCase> {};

TEST_P(BehaviourTable, Case) {
  ASSERT_TRUE(OpenBetween(*ports, *peer));
  const auto& c = GetParam();
  EXPECT_EQ(RunThrough(*ports, *peer, c.flags, c.in, c.out.size()), c.out);
}

INSTANTIATE_TEST_SUITE_P(Relay, BehaviourTable, ::testing::ValuesIn(BehaviourCases()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(RelayOnSystem, ListsShowOthersPortsAndOursFirstInOutputs) {
  NullList in, out;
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
  NullList in, out;
  ports->FillPortLists(in, out);
  const auto& listed = ports->ListedSources();
  const auto it = std::find_if(listed.begin(), listed.end(), [&](const PortInfo& p) { return p.name == peer->SourceName(); });
  ASSERT_NE(it, listed.end());
  peer->RemoveSource();
  EXPECT_FALSE(ports->OpenIn(static_cast<int>(it - listed.begin())));
  EXPECT_FALSE(ports->InputIsOpen());
  EXPECT_FALSE(ports->CloseIn());
  peer->RestoreSource();
}

TEST_F(RelayOnSystem, NothingArrivesWithoutOutputOrAfterInputClosed) {
  ASSERT_TRUE(OpenBetween(*ports, *peer));
  ASSERT_TRUE(ports->CloseOut());
  peer->Send({{0x90, 0x3C, 0x64}, {0xF8}});
  EXPECT_TRUE(peer->Take(1, 300ms).empty());

  ports->CloseIn();
  ASSERT_TRUE(OpenBetween(*ports, *peer));
  ASSERT_TRUE(ports->CloseIn());
  peer->Send({{0x90, 0x3C, 0x64}, {0xF8}});
  EXPECT_TRUE(peer->Take(1, 300ms).empty());
  EXPECT_TRUE(ports->CloseOut());
}

TEST_F(RelayOnSystem, ReopenAfterCloseRelaysAgain) {
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(OpenBetween(*ports, *peer)) << round;
    EXPECT_EQ(RunThrough(*ports, *peer, 0, {{0xB0, 0x07, static_cast<uint8_t>(round)}}, 1),
              (std::vector<Bytes>{{0xB0, 0x07, static_cast<uint8_t>(round)}}));
    EXPECT_TRUE(ports->CloseIn());
    EXPECT_TRUE(ports->CloseOut());
  }
}

// No note left hanging: what the relay sounded is ended when a filter, Stop or close cuts it off.

TEST_F(RelayOnSystem, HeldNoteStillEndsAfterItsChannelOrKindIsTicked) {
  ASSERT_TRUE(OpenBetween(*ports, *peer));
  ASSERT_EQ(RunThrough(*ports, *peer, 0, {{0x92, 0x3C, 0x64}, {0x93, 0x40, 0x64}, {0xB2, 0x40, 0x7F}}, 3).size(), 3u);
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
                       {{0x90, 0x40, 0x64}, {0x90, 0x3C, 0x64}, {0x95, 0x30, 0x50}, {0x90, 0x43, 0x64},
                        {0x80, 0x43, 0x40}, {0xB0, 0x40, 0x7F}},
                       6).size(),
            6u);
  // Never let through: no Note Off may follow it.
  ASSERT_TRUE(RunThrough(*ports, *peer, ChannelBit(7), {{0x96, 0x24, 0x64}}, 0).empty());
  ASSERT_TRUE(ports->CloseIn());
  ASSERT_TRUE(ports->CloseOut());
  EXPECT_EQ(peer->Take(4, 2s),
            (std::vector<Bytes>{{0x80, 0x3C, 0x40}, {0x80, 0x40, 0x40}, {0xB0, 0x40, 0x00}, {0x85, 0x30, 0x40}}));
  EXPECT_TRUE(peer->Take(1, 300ms).empty());

  // Released once: a second round with nothing held sends nothing.
  ASSERT_TRUE(OpenBetween(*ports, *peer));
  ASSERT_TRUE(ports->CloseIn());
  ASSERT_TRUE(ports->CloseOut());
  EXPECT_TRUE(peer->Take(1, 300ms).empty());
}

}  // namespace
}  // namespace varnok::test
