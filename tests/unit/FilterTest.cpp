#include <gtest/gtest.h>

#include <vector>

#include "Relay.h"

namespace varnok {
namespace {

struct Capture {
  std::vector<uint32_t> sent;
  bool operator()(const ShortMessage& m) {
    sent.push_back(m.Packed());
    return true;
  }
};

// Which statuses pass for a given set of ticked boxes.
struct FilterCase {
  const char* name;
  std::vector<int> channels;  // ticked chn boxes
  std::vector<int> kinds;     // ticked filt boxes
  std::vector<uint8_t> pass;
  std::vector<uint8_t> drop;
};

class FilterTable : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterTable, PassesAndDrops) {
  const auto& c = GetParam();
  FilterFlags flags;
  for (int ch : c.channels) flags.SetChannel(ch, true);
  for (int k : c.kinds) flags.SetKind(k, true);
  for (uint8_t s : c.pass) EXPECT_FALSE(FilterDrops(flags.Word(), s)) << std::hex << int(s);
  for (uint8_t s : c.drop) EXPECT_TRUE(FilterDrops(flags.Word(), s)) << std::hex << int(s);
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, FilterTable,
    ::testing::Values(
        FilterCase{"nothing_ticked", {}, {}, {0x80, 0x9F, 0xB0, 0xEF, 0xF0, 0xF8, 0xFF, 0x3C}, {}},
        FilterCase{"channel10", {10}, {}, {0x98, 0xF8, 0xFA, 0x80}, {0x89, 0x99, 0xB9, 0xE9, 0xA9, 0xC9, 0xD9}},
        FilterCase{"controller", {}, {3}, {0xC0, 0xAF, 0xD0}, {0xB0, 0xB5, 0xBF}},
        FilterCase{"system_commands", {}, {8}, {0x90, 0xEF}, {0xF0, 0xF1, 0xF8, 0xFF}},
        FilterCase{"sysex_box_is_never_read", {}, {7}, {0xF0, 0xF8, 0x90}, {}},
        // A status below 0x80 follows only the channel test, on its low four bits.
        FilterCase{"data_status_channel13_ticked", {13}, {1, 2, 3, 4, 5, 6, 8}, {0x3B}, {0x3C}},
        FilterCase{"data_status_kinds_ignored", {}, {1, 2, 3, 4, 5, 6, 7, 8}, {0x3C, 0x00, 0x7F}, {}},
        FilterCase{"each_kind_range", {}, {1, 2, 4, 5, 6}, {0xB0, 0xF8}, {0x80, 0x9F, 0xA0, 0xC0, 0xDF, 0xE0}},
        FilterCase{"channels_do_not_apply_to_system", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, {},
                   {0xF1, 0xF8}, {0x80, 0x9F, 0xEF}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Relay, IntakeDropsActiveSensingAndIgnoresClosedInput) {
  Relay relay;
  Capture out;
  relay.SetOutputOpen(true);
  relay.IntakePacked(0x00643C90, out);  // input closed: ignored
  EXPECT_TRUE(out.sent.empty());
  relay.SetInputOpen(true);
  relay.IntakePacked(0x000000FE, out);
  relay.IntakePacked(0xAB0007C5, out);  // the top byte is never passed on
  relay.IntakePacked(0x00643C90, out);
  EXPECT_EQ(out.sent, (std::vector<uint32_t>{0x000007C5, 0x00643C90}));
}

TEST(Relay, NoOutputDiscardsSilently) {
  Relay relay;
  Capture out;
  relay.SetInputOpen(true);
  relay.IntakePacked(0x00643C90, out);
  EXPECT_TRUE(out.sent.empty());
  EXPECT_EQ(relay.Counters().sent.load(), 0u);
}

TEST(Relay, FlagChangeTakesEffectOnNextMessage) {
  Relay relay;
  Capture out;
  relay.SetInputOpen(true);
  relay.SetOutputOpen(true);
  relay.IntakePacked(0x00001DB0, out);
  relay.Flags().SetKind(kController, true);
  relay.IntakePacked(0x00001DB0, out);
  relay.Flags().SetKind(kController, false);
  relay.IntakePacked(0x00001EB0, out);
  EXPECT_EQ(out.sent, (std::vector<uint32_t>{0x00001DB0, 0x00001EB0}));
}

// Every message taken in ends as exactly one of: dropped, sent, refused by the output, or
// discarded for want of an output. The window's counts rest on that.
TEST(Relay, CountsEachMessageOnce) {
  struct Step {
    uint32_t packed;
    bool channel1_ticked;
    bool output_open;
    bool output_takes;
    uint64_t received, dropped, sent, send_failed;
  };
  const std::vector<Step> steps = {
      {0x00643C90, false, true, true, 1, 0, 1, 0},   // Note On, channel 1: sent
      {0x000000FE, false, true, true, 2, 1, 1, 0},   // Active Sensing: dropped
      {0x00643C91, false, true, true, 3, 2, 1, 0},   // channel 2 is ticked: dropped
      {0x00643E90, true, true, true, 4, 3, 1, 0},    // channel 1 ticked now: dropped
      {0x00403C80, true, true, true, 5, 3, 2, 0},    // ends the note sounded before: sent
      {0x00007FB0, false, true, false, 6, 3, 2, 1},  // the output refuses it
      {0x00007FB0, false, false, true, 7, 3, 2, 1},  // no output: only taken in
  };
  Relay relay;
  relay.Flags().SetChannel(2, true);
  relay.SetInputOpen(true);
  for (const Step& s : steps) {
    SCOPED_TRACE(::testing::Message() << std::hex << s.packed);
    relay.Flags().SetChannel(1, s.channel1_ticked);
    relay.SetOutputOpen(s.output_open);
    relay.IntakePacked(s.packed, [&](const ShortMessage&) { return s.output_takes; });
    const RelayCounters& c = relay.Counters();
    EXPECT_EQ(c.Received(), s.received);
    EXPECT_EQ(c.dropped.load(), s.dropped);
    EXPECT_EQ(c.sent.load(), s.sent);
    EXPECT_EQ(c.send_failed.load(), s.send_failed);
  }
}

TEST(ChannelTable, MirrorsChannelBits) {
  FilterFlags flags;
  ChannelTable table(flags);
  table.Set(4, true);
  EXPECT_TRUE(table[4]);
  EXPECT_EQ(flags.Word(), ChannelBit(5));
  table.Set(4, false);
  table.Set(16, true);  // out of range: nothing changes
  table.Set(-1, true);
  EXPECT_EQ(flags.Word(), 0u);
}

}  // namespace
}  // namespace varnok

namespace varnok {
namespace {

TEST(NoteTracker, ReleaseRetriesWhatTheOutputRefused) {
  Relay relay;
  Capture out;
  relay.SetInputOpen(true);
  relay.SetOutputOpen(true);
  for (uint32_t m : {0x00643C90u, 0x00643E90u, 0x007F40B1u}) relay.IntakePacked(m, out);
  out.sent.clear();
  const uint32_t ticket = relay.RequestRelease();
  int budget = 1;  // a full buffer: the output takes one message this time
  relay.ServiceRelease([&](const ShortMessage& m) { return budget-- > 0 && out(m); });
  EXPECT_FALSE(relay.ReleaseDone(ticket));
  relay.ServiceRelease(out);
  EXPECT_TRUE(relay.ReleaseDone(ticket));
  EXPECT_EQ(out.sent, (std::vector<uint32_t>{0x00403C80, 0x00403E80, 0x000040B1}));
  relay.ServiceRelease(out);  // answered: nothing more
  EXPECT_EQ(out.sent.size(), 3u);
}

// What a release sends after a run of sent messages: a Note Off for each key still held, in
// channel and key order, then the channel's pedal. Keys sit at the edges of the blocks the
// release skips in one test; a key byte of 128 or more is passed on but never held.
TEST(NoteTracker, ReleaseSendsWhatIsStillDown) {
  struct Case {
    const char* name;
    std::vector<uint32_t> sent;
    std::vector<uint32_t> released;
  };
  const Case cases[] = {
      {"keys_at_block_edges",
       {0x00010090, 0x00010790, 0x00010890, 0x00013F90, 0x00014090, 0x00017F90},
       {0x00400080, 0x00400780, 0x00400880, 0x00403F80, 0x00404080, 0x00407F80}},
      {"note_on_velocity_0_and_note_off_end_notes",
       {0x00643C90, 0x00643D90, 0x00003C90, 0x00003D80, 0x00643E90},
       {0x00403E80}},
      {"channels_in_order_pedal_after_notes",
       {0x00643C9F, 0x007F40BF, 0x00643C90, 0x00403C81},
       {0x00403C80, 0x00403C8F, 0x000040BF}},
      {"pedal_up_and_reset_all_controllers_lift_it",
       {0x007F40B0, 0x003F40B0, 0x007F40B1, 0x000079B1, 0x007F40B2},
       {0x000040B2}},
      {"all_sound_off_ends_one_channel",
       {0x00643C90, 0x00643C91, 0x000078B0},
       {0x00403C81}},
      {"key_bytes_of_128_and_more_are_not_held",
       {0x0064C890, 0x0064FF90, 0x00643C90},
       {0x00403C80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Relay relay;
    Capture out;
    relay.SetInputOpen(true);
    relay.SetOutputOpen(true);
    for (uint32_t m : c.sent) relay.IntakePacked(m, out);
    EXPECT_EQ(out.sent, c.sent);  // all passed unchanged
    out.sent.clear();
    const uint32_t ticket = relay.RequestRelease();
    relay.ServiceRelease(out);
    EXPECT_TRUE(relay.ReleaseDone(ticket));
    EXPECT_EQ(out.sent, c.released);
  }
}

// A Note Off on a channel that is filtered by now passes only for a key the relay holds.
TEST(NoteTracker, FilteredNoteOffPassesOnlyForAHeldKey) {
  Relay relay;
  Capture out;
  relay.SetInputOpen(true);
  relay.SetOutputOpen(true);
  relay.IntakePacked(0x00643C90, out);
  relay.IntakePacked(0x0064C890, out);  // a key byte of 200: passed, not held
  relay.Flags().SetChannel(1, true);
  out.sent.clear();
  for (uint32_t m : {0x00403D80u, 0x0040C880u, 0x00403C80u, 0x00403C80u}) relay.IntakePacked(m, out);
  EXPECT_EQ(out.sent, std::vector<uint32_t>{0x00403C80});  // once: then the key is up
}

TEST(NoteTracker, ResetsForgetWhatTheyEnded) {
  Relay relay;
  Capture out;
  relay.SetInputOpen(true);
  relay.SetOutputOpen(true);
  // All Notes Off on channel 1 ends its notes; System Reset ends everything.
  for (uint32_t m : {0x00643C90u, 0x007BB0u, 0x00643C91u, 0x007F40B1u, 0xFFu, 0x00643C92u}) relay.IntakePacked(m, out);
  out.sent.clear();
  relay.RequestRelease();
  relay.ServiceRelease(out);
  EXPECT_EQ(out.sent, std::vector<uint32_t>{0x00403C82});
}

}  // namespace
}  // namespace varnok
