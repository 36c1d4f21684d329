#include <gtest/gtest.h>

#include <vector>

#include "MidiParser.h"

namespace varnok {
namespace {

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

}  // namespace
}  // namespace varnok
