/*
 * Checks how a ThruSession lists, opens and closes the ports of an in-memory MIDI system. Make
 * fills that system with names, hands it to a new session and has the session write both lists
 * into the recorders; each test calls it first, as ports and sys are null until then. Afterwards
 * the tests act through ports and read from sys which calls and messages reached it.
 */
#include <gtest/gtest.h>

#include <memory>

#include "MemoryMidiSystem.h"
#include "ThruSession.h"

namespace varnok {
namespace {

struct ListRecorder final : PortListView {
  std::vector<std::string> entries;
  void AppendEntry(std::string_view t) override { entries.emplace_back(t); }
};

struct PortsFixture : ::testing::Test {
  test::MemoryMidiSystem* sys = nullptr;
  std::unique_ptr<ThruSession> ports;
  ListRecorder in, out;
  void Make(std::vector<std::string> sources, std::vector<std::string> dests) {
    auto s = std::make_unique<test::MemoryMidiSystem>();
    s->sources = std::move(sources);
    s->destinations = std::move(dests);
    // The session takes s over, so the pointer has to be kept before the move. The next Make
    // replaces both.
    sys = s.get();
    ports = std::make_unique<ThruSession>(std::move(s));
    ports->FillPortLists(in, out);
  }
};

TEST_F(PortsFixture, ListsFollowPositions) {
  Make({}, {});
  EXPECT_TRUE(in.entries.empty());
  EXPECT_EQ(out.entries, std::vector<std::string>{"Own output"});

  in = {}, out = {};
  Make({"a"}, {"x", "y", "z"});
  EXPECT_EQ(out.entries, (std::vector<std::string>{"Own output", "x", "y", "z"}));
  // Open counts from the system's first destination, one less than the list position: z is 2, and
  // -1 is our own output.
  ASSERT_TRUE(ports->Open(Direction::kOut, 2));  // list position 3
  EXPECT_EQ(sys->calls.back(), "connect-out z");
  ports->Close(Direction::kOut);
  const std::size_t calls = sys->calls.size();
  ASSERT_TRUE(ports->Open(Direction::kOut, -1));  // position 0: our own port, unconnected
  EXPECT_TRUE(ports->IsOpen(Direction::kOut));
  EXPECT_EQ(sys->calls.size(), calls) << "our own output reached the system";
}

TEST_F(PortsFixture, LongNamesAreKeptWhole) {
  const std::string name(80, 'n');
  Make({name}, {});
  EXPECT_EQ(in.entries, std::vector<std::string>{name});
}

TEST_F(PortsFixture, CloseWithNothingOpenCallsNothing) {
  Make({"a"}, {"x"});
  EXPECT_FALSE(ports->Close(Direction::kIn));
  EXPECT_FALSE(ports->Close(Direction::kOut));
  EXPECT_TRUE(sys->calls.empty());
}

TEST_F(PortsFixture, FailedOpenLeavesDeviceClosed) {
  Make({"a", "b"}, {"x"});
  // Source 1 is b, which the system refuses; 2 is past the two sources. No failure may leave a
  // side that Close would find open.
  sys->refuse = {"b", "x"};
  EXPECT_FALSE(ports->Open(Direction::kIn, 1));
  EXPECT_FALSE(ports->IsOpen(Direction::kIn));
  EXPECT_FALSE(ports->Open(Direction::kIn, 2));   // no such entry
  EXPECT_FALSE(ports->Open(Direction::kIn, -1));
  EXPECT_FALSE(ports->Open(Direction::kOut, 0));
  EXPECT_FALSE(ports->IsOpen(Direction::kOut));
  EXPECT_FALSE(ports->Open(Direction::kOut, 1));
  EXPECT_FALSE(ports->Close(Direction::kIn));
  EXPECT_FALSE(ports->Close(Direction::kOut));
}

TEST_F(PortsFixture, CloseStopsIntakeBeforeDisconnecting) {
  Make({"a"}, {"x"});
  ASSERT_TRUE(ports->Open(Direction::kIn, 0));
  ASSERT_TRUE(ports->Open(Direction::kOut, 0));
  sys->Inject({0x90, 0x3C, 0x64});
  EXPECT_TRUE(ports->Close(Direction::kIn));
  sys->Inject({0x80, 0x3C, 0x40});  // after the input closed: ignored
  EXPECT_EQ(sys->delivered, std::vector<uint32_t>{0x643C90});
  EXPECT_TRUE(ports->Close(Direction::kOut));
  // The whole record is compared, so each sync must come just before its disconnect.
  EXPECT_EQ(sys->calls, (std::vector<std::string>{"connect-in a", "connect-out x", "sync", "disconnect-in",
                                                  "sync", "disconnect-out"}));
}

}  // namespace
}  // namespace varnok
