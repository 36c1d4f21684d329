/*
 * Checks the 32-bit word that holds a preset: input position in the top four bits, output in the
 * next four, then sixteen channel bits and eight kind bits. The tests go from plain packing,
 * through encoding a view with its checks, to decoding into a view, and end with the round trip.
 * The views are in memory, and their log shows what a decode did and in which order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "FilterFlags.h"
#include "MemoryWindowControls.h"
#include "StartChecks.h"
#include "PresetWord.h"

namespace varnok {
namespace {

using test::ChannelBoxName;
using test::KindBoxName;
using test::MemoryWindowControls;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct PackCase {
  PresetFields fields;
  uint32_t word;
};

class PresetPacking : public ::testing::TestWithParam<PackCase> {};

TEST_P(PresetPacking, PacksAndUnpacks) {
  EXPECT_EQ(PackPreset(GetParam().fields), GetParam().word);
  EXPECT_EQ(UnpackPreset(GetParam().word), GetParam().fields);
}

// 0x23000040 is input 2, output 3 and bit 6. Channels 1 and 16 pin the ends of the channel field,
// bits 8 and 23.
INSTANTIATE_TEST_SUITE_P(
    Words, PresetPacking,
    ::testing::Values(PackCase{{0, 0, 0}, 0},
                      // Bits 28, 17 and 7: input 1, the mapper entry, chn10 and filt8.
                      PackCase{{1, 0, ChannelBit(10) | KindBit(kSystemCommands)}, 0x10020080u},
                      PackCase{{2, 3, KindBit(kSystemExclusive)}, 0x23000040u},
                      PackCase{{0, 0, ChannelBit(1)}, 0x00000100u},
                      PackCase{{0, 0, ChannelBit(16)}, 0x00800000u},
                      PackCase{{0, 0, KindBit(kNote)}, 0x00000001u},
                      PackCase{{15, 15, kChannelMask | kKindMask}, 0xFFFFFFFFu}));

// A view with the given lists, and chn10 and filt8 ticked.
MemoryWindowControls Lists(int in_count, int in_selected, int out_count, int out_selected) {
  MemoryWindowControls view;
  view.in.count = in_count;
  view.in.selected = in_selected;
  view.out.count = out_count;
  view.out.selected = out_selected;
  view.Preset({"chn10", "filt8"});
  return view;
}

// PresetEncode with the window's own checks; a problem is kept as the window would show it.
uint32_t Encode(MemoryWindowControls& view) {
  // Here the name is the type PresetEncode returns. The fixture below takes the same name in this
  // namespace, so this function must stay above it.
  const PresetEncoding encoded = PresetEncode(view, FirstStartProblem);
  if (encoded.problem) view.errors.emplace_back(encoded.problem);
  return encoded.word;
}

struct EncodeCase {
  const char* name;
  int in_count, in_selected, out_count, out_selected;
  std::vector<std::string> errors;
  // 0 with any error, but 0 is also a valid preset (both first ports, no box ticked), so only the
  // problem tells them apart.
  uint32_t word;
};

class PresetEncoding : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(PresetEncoding, ChecksInOrder) {
  const EncodeCase& c = GetParam();
  MemoryWindowControls view = Lists(c.in_count, c.in_selected, c.out_count, c.out_selected);
  EXPECT_EQ(Encode(view), c.word);
  EXPECT_EQ(view.errors, c.errors);
  EXPECT_EQ(view.Ticked(), (std::vector<std::string>{"chn10", "filt8"}));  // read, not changed
}

// Only the first problem is reported: NoInputs lacks outputs too, yet names the input alone.
// Position 16 would need a fifth bit, while 15 still fits: Packs15 puts FF above the 020080 of
// chn10 and filt8.
INSTANTIATE_TEST_SUITE_P(
    Checks, PresetEncoding,
    ::testing::Values(
        EncodeCase{"NoInputs", 0, -1, 0, -1, {"No MIDI In Port!"}, 0},
        EncodeCase{"NoOutputs", 2, -1, 0, -1, {"No MIDI Out Port!"}, 0},
        EncodeCase{"NothingSelected", 2, -1, 2, -1, {"Please select MIDI In Port!"}, 0},
        EncodeCase{"NoOutputSelected", 2, 1, 2, -1, {"Please select MIDI Out Port!"}, 0},
        EncodeCase{"InputBeyond15",
                   17,
                   16,
                   2,
                   0,
                   {"MIDI In Port is beyond the first 16 and cannot be stored in a preset!"},
                   0},
        EncodeCase{"OutputBeyond15",
                   2,
                   0,
                   30,
                   16,
                   {"MIDI Out Port is beyond the first 16 and cannot be stored in a preset!"},
                   0},
        EncodeCase{"Packs", 2, 1, 1, 0, {}, 0x10020080u},
        EncodeCase{"Packs15", 20, 15, 20, 15, {}, 0xFF020080u}),
    [](const auto& p) { return std::string(p.param.name); });

// Preset adds to the ticks from Lists, so three boxes are packed: 0x20000 for chn10, 0x80 for
// filt8 and 0x40 for filt7.
TEST(PresetEncode, PacksDisabledSysExBox) {
  MemoryWindowControls view = Lists(1, 0, 1, 0);
  view.Preset({"filt7"});
  EXPECT_EQ(Encode(view), 0x000200C0u);
}

std::vector<std::string> TableAll(bool on) {
  std::vector<std::string> v;
  for (int e = 0; e < 16; ++e) v.push_back("table " + std::to_string(e) + (on ? " on" : " off"));
  return v;
}

TEST(PresetDecode, AppliesSelectionsThenBoxesThenTable) {
  MemoryWindowControls view = Lists(4, 0, 4, 0);
  view.channel_filtered[5] = true;  // out of step with chn6: the decode sets it right
  EXPECT_TRUE(PresetDecode(view, 0x23000040u));
  EXPECT_EQ(view.in.selected, 2);
  EXPECT_EQ(view.out.selected, 3);
  EXPECT_EQ(view.Ticked(), (std::vector<std::string>{"filt7"}));
  for (bool f : view.channel_filtered) EXPECT_FALSE(f);
  // Only boxes that change tick are logged, channels before kinds. The table is then written for
  // all 16 entries, which is what clears entry 5: chn6 was already clear, so no click touched it.
  std::vector<std::string> want = {"select in 2", "select out 3", "click chn10", "click filt7",
                                   "click filt8"};
  for (const auto& t : TableAll(false)) want.push_back(t);
  EXPECT_EQ(view.log, want);
}

TEST(PresetDecode, RejectsInputBeyondList) {
  // The word asks for input 2, which needs three inputs, so 2 is the largest count that must fail.
  for (int count : {0, 1, 2}) {
    MemoryWindowControls view = Lists(count, -1, 4, -1);
    EXPECT_FALSE(PresetDecode(view, 0x20000000u | ChannelBit(1))) << count;
    EXPECT_THAT(view.log, IsEmpty());
    EXPECT_EQ(view.in.selected, -1);
  }
  MemoryWindowControls empty = Lists(0, -1, 4, -1);
  EXPECT_FALSE(PresetDecode(empty, 0));
}

TEST(PresetDecode, RejectsOutputBeyondListAfterSelectingInput) {
  MemoryWindowControls view = Lists(4, 0, 3, 0);
  // Input 1 exists, but a list of three has no output 3. The input stays selected; the boxes are
  // not reached.
  EXPECT_FALSE(PresetDecode(view, 0x13000000u));
  EXPECT_THAT(view.log, ElementsAre("select in 1"));
  EXPECT_EQ(view.out.selected, 0);
  EXPECT_EQ(view.Ticked(), (std::vector<std::string>{"chn10", "filt8"}));
}

TEST(PresetDecode, RestoresWhatEncodePacked) {
  std::mt19937 rng(7);
  for (auto [in, out] : {std::pair{0, 0}, {15, 15}, {3, 9}, {15, 0}}) {
    MemoryWindowControls before = Lists(16, in, 16, out);
    const uint32_t flags = static_cast<uint32_t>(rng()) & (kChannelMask | kKindMask);
    // SetTicked, unlike Preset, can also clear the ticks from Lists, and it keeps the channel
    // table in step for the comparison at the end.
    for (int n = 1; n <= 16; ++n) before.SetTicked(ChannelBoxName(n), flags & ChannelBit(n));
    for (int n = 1; n <= 8; ++n) before.SetTicked(KindBoxName(n), flags & KindBit(n));
    const uint32_t word = Encode(before);
    // A failed encode gives 0, which would decode as a valid preset and hide the cause.
    ASSERT_THAT(before.errors, IsEmpty());

    MemoryWindowControls after = Lists(16, -1, 16, -1);
    // All true, so that entries which must end false are seen to be written.
    after.channel_filtered.fill(true);
    EXPECT_TRUE(PresetDecode(after, word));
    EXPECT_EQ(after.in.selected, in);
    EXPECT_EQ(after.out.selected, out);
    EXPECT_EQ(after.ticks, before.ticks);
    EXPECT_EQ(after.channel_filtered, before.channel_filtered);
  }
}

}  // namespace
}  // namespace varnok
