#include <gtest/gtest.h>

#include <vector>

#include "MidiParser.h"
#include "Relay.h"

namespace varnok {
namespace {

// A relay with its input and output open, and what it sent, packed.
struct OpenRelay {
  OpenRelay() {
    relay.SetInputOpen(true);
    relay.SetOutputOpen(true);
  }
  auto Sink() {
    return [this](const ShortMessage& m) noexcept {
      sent.push_back(m.Packed());
      return true;
    };
  }
  Relay relay;
  std::vector<uint32_t> sent;
};

struct ParseCase {
  const char* name;
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> messages;  // packed
};

class ParserTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParserTable, Messages) {
  MidiParser parser;
  std::vector<uint32_t> got;
  parser.Feed(GetParam().bytes.data(), GetParam().bytes.size(),
              [&](const ShortMessage& m) { got.push_back(m.Packed()); });
  EXPECT_EQ(got, GetParam().messages);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ParserTable,
    ::testing::Values(
        ParseCase{"note_on", {0x90, 0x3C, 0x64}, {0x643C90}},
        ParseCase{"program_change_two_bytes", {0xC5, 0x07}, {0x07C5}},
        ParseCase{"running_status", {0x90, 0x3C, 0x64, 0x3E, 0x00, 0x40, 0x10}, {0x643C90, 0x003E90, 0x104090}},
        ParseCase{"running_status_one_byte", {0xD2, 0x10, 0x20}, {0x10D2, 0x20D2}},
        ParseCase{"stray_data_bytes", {0x3C, 0x64, 0x00}, {}},
        ParseCase{"empty", {}, {}},
        ParseCase{"cut_off_message", {0x90, 0x3C}, {}},
        ParseCase{"cut_by_new_status", {0x90, 0x3C, 0xB0, 0x07, 0x7F}, {0x7F07B0}},
        ParseCase{"realtime_inside_message", {0x90, 0xF8, 0x3C, 0xFE, 0x64}, {0xF8, 0xFE, 0x643C90}},
        ParseCase{"sysex_skipped", {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7, 0x90, 0x3C, 0x64}, {0x643C90}},
        ParseCase{"realtime_inside_sysex", {0xF0, 0x01, 0xF8, 0x02, 0xF7}, {0xF8}},
        ParseCase{"sysex_ended_by_status", {0xF0, 0x01, 0x02, 0x80, 0x3C, 0x40}, {0x403C80}},
        ParseCase{"sysex_cancels_running_status", {0x90, 0x3C, 0x64, 0xF0, 0xF7, 0x3C, 0x00}, {0x643C90}},
        ParseCase{"system_common", {0xF1, 0x12, 0xF2, 0x01, 0x02, 0xF3, 0x05, 0xF6}, {0x12F1, 0x0201F2, 0x05F3, 0xF6}},
        ParseCase{"no_running_status_after_common", {0xF3, 0x05, 0x06}, {0x05F3}},
        ParseCase{"undefined_system_common", {0xF4, 0xF5, 0x01}, {0xF4, 0xF5}},
        ParseCase{"lone_eox", {0xF7, 0x01}, {}},
        // A status byte ends an unfinished system common message; its data cannot follow later.
        ParseCase{"common_cut_by_eox", {0xF1, 0xF7, 0x02}, {}},
        ParseCase{"common_cut_by_tune_request", {0xF2, 0x01, 0xF6, 0x02, 0x03}, {0xF6}},
        ParseCase{"common_cut_by_sysex", {0xF3, 0xF0, 0x7E, 0xF7, 0x05}, {}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Parser, StateCarriesAcrossFeeds) {
  MidiParser parser;
  std::vector<uint32_t> got;
  auto emit = [&](const ShortMessage& m) { got.push_back(m.Packed()); };
  const uint8_t a[] = {0x90, 0x3C}, b[] = {0x64, 0x3D, 0x64}, sysex[] = {0xF0, 0x01}, c[] = {0x02, 0xF7};
  parser.Feed(a, 2, emit);
  parser.Feed(b, 3, emit);
  parser.Feed(sysex, 2, emit);  // a SysEx split over several events
  parser.Feed(c, 2, emit);
  EXPECT_EQ(got, (std::vector<uint32_t>{0x643C90, 0x643D90}));
  EXPECT_FALSE(parser.InSysEx());
}

// The relay takes an event that is one whole message without reading it byte by byte; what it
// passes must still be what the events read as one byte stream give, whatever the stream's
// state around them (running status, a message cut off, SysEx, system common, real-time).
TEST(Parser, WholeMessageEventsReadAsTheByteStream) {
  using Events = std::vector<std::vector<uint8_t>>;
  const Events cases[] = {
      {{0x90, 0x3C, 0x64}, {0x3D, 0x65}},                // running status after a whole message
      {{0xC0, 0x05}, {0x06}, {0xD1, 0x10}, {0x11}},      // one data byte
      {{0xF0, 0x01}, {0x90, 0x3C, 0x64}, {0x3D, 0x65}},  // a whole message ends a SysEx
      {{0x90, 0x3C}, {0x80, 0x3C, 0x40}, {0x41}},        // and a message cut off
      {{0x90, 0x3C}, {0xF8}, {0x64}, {0xFE}},            // real-time events inside a message
      {{0xF2, 0x01}, {0xB0, 0x07, 0x7F}, {0x02}},        // and a system common message
      {{0x90, 0x3C, 0x90}, {0x3C, 0x64}},                // not whole: a status in the data
      {{0xC0, 0x05, 0x06}, {0x90, 0x3C}, {0x64}},        // not whole: running status inside
      {{0x3C, 0x64, 0x01}, {0x85, 0x10, 0x20}, {}},      // stray data, an empty event
  };
  for (const Events& events : cases) {
    OpenRelay open;
    Relay& relay = open.relay;
    auto out = open.Sink();
    MidiParser stream;
    std::vector<uint32_t> want;
    for (const auto& e : events) {
      relay.IntakeBytes(e.data(), e.size(), out);
      stream.Feed(e.data(), e.size(), [&](const ShortMessage& m) {
        if (m.status != 0xFE) want.push_back(m.Packed());  // Active Sensing never passes
      });
    }
    EXPECT_EQ(open.sent, want) << "events starting 0x" << std::hex << int(events[0][0]);
  }
}

// Events that a libjack marks as SysEx pieces (the later pieces of a split SysEx, which carry no
// status) are SysEx data whatever came before, even a whole message that set a running status:
// the notes that reading them under it would make never pass.
TEST(Parser, SysExPiecesAreNeverDataForTheRunningStatus) {
  using Events = std::vector<std::vector<uint8_t>>;
  struct Case {
    const char* what;
    Events before, pieces, after;
    std::vector<uint32_t> passed;
  };
  const Case cases[] = {
      {"after a note, whose F7 opener the libjack dropped", {{0x90, 0x3C, 0x64}},
       {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, {0x07, 0xF7}}, {{0x3D, 0x65}}, {0x643C90}},
      {"the start came: ended by its F7, the next message passes", {{0xF0, 0x01, 0x02}},
       {{0x03, 0x04, 0xF7}}, {{0x80, 0x3C, 0x40}}, {0x403C80}},
      {"never ended: a status ends it", {{0xC0, 0x05}}, {{0x06, 0x07}},
       {{0x07}, {0xC1, 0x08}}, {0x05C0, 0x08C1}},
  };
  for (const auto& c : cases) {
    OpenRelay open;
    Relay& relay = open.relay;
    auto out = open.Sink();
    for (const auto& e : c.before) relay.IntakeBytes(e.data(), e.size(), out);
    for (const auto& e : c.pieces) relay.IntakeSysExPiece(e.data(), e.size(), out);
    for (const auto& e : c.after) relay.IntakeBytes(e.data(), e.size(), out);
    EXPECT_EQ(open.sent, c.passed) << c.what;
  }
}

}  // namespace
}  // namespace varnok
