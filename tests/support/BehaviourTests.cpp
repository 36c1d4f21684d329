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
  std::unique_ptr<MidiPorts> ports;
  std::unique_ptr<TestPeer> peer;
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

}  // namespace
}  // namespace varnok::test
