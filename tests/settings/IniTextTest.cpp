/*
 * Checks Read and Write of INI text held in strings, without touching a file. Read is driven by a
 * table that looks for one key through ReadOne, and by one test that asks for several keys at
 * once. Write is driven by a table that compares the whole resulting text, so a change to a
 * comment, blank, line end or stray byte fails as surely as a wrong value.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "IniText.h"

namespace varnok::ini {
namespace {

using namespace std::string_literals;

// Passes the one key as a span of length 1, so its answer is at index 0 of what Read gives back.
std::optional<std::string> ReadOne(std::string_view text, std::string_view section,
                                   std::string_view key) {
  KeyRef ref{section, key};
  return Read(text, std::span(&ref, 1))[0];
}

struct ReadCase {
  // Becomes the end of the test's name, so it must be unique in its table and hold only letters,
  // digits and underscores.
  const char* name;
  std::string text;
  // nullopt is a key not found; an empty string is a key found with nothing after its equals sign.
  std::optional<std::string> ports_in;  // PORTS/MIDIINPORT
};

class IniRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(IniRead, FindsValueText) {
  EXPECT_EQ(ReadOne(GetParam().text, "PORTS", "MIDIINPORT"), GetParam().ports_in);
}

// Quotes go only as a matching pair, and blanks inside them stay. A second [PORTS] is not searched
// even if the first lacks the key, yet [FILTER without its closing bracket does not end [PORTS],
// so 8 is found. Texts with a NUL need the s suffix, since a string built from a plain literal
// would stop there.
INSTANTIATE_TEST_SUITE_P(
    Rules, IniRead,
    ::testing::Values(
        ReadCase{"Plain", "[PORTS]\nMIDIINPORT=3\n", "3"},
        ReadCase{"NamesIgnoreCase", "[ports]\nMidiInPort=3\n", "3"},
        ReadCase{"BlanksTrimmed", "  [ PORTS ]  \n\t MIDIINPORT \t=  3 \t\n", "3"},
        ReadCase{"DoubleQuotes", "[PORTS]\nMIDIINPORT=\" 3 \"\n", " 3 "},
        ReadCase{"SingleQuotes", "[PORTS]\nMIDIINPORT='3'\n", "3"},
        ReadCase{"UnmatchedQuotesStay", "[PORTS]\nMIDIINPORT=\"3'\n", "\"3'"},
        ReadCase{"LoneQuoteStays", "[PORTS]\nMIDIINPORT=\"\n", "\""},
        ReadCase{"EmptyValue", "[PORTS]\nMIDIINPORT=\n", ""},
        ReadCase{"FirstKeyWins", "[PORTS]\nMIDIINPORT=1\nmidiinport=2\n", "1"},
        ReadCase{"FirstSectionWins", "[PORTS]\nX=1\n[PORTS]\nMIDIINPORT=2\n", std::nullopt},
        ReadCase{"OtherSectionNotSearched", "[FILTER]\nMIDIINPORT=2\n", std::nullopt},
        ReadCase{"KeyBeforeAnySection", "MIDIINPORT=2\n[PORTS]\n", std::nullopt},
        ReadCase{"TextAfterBracketIgnored", "[PORTS] trailing\nMIDIINPORT=4\n", "4"},
        ReadCase{"Crlf", "[PORTS]\r\nMIDIINPORT=5\r\n", "5"},
        ReadCase{"NoFinalNewline", "[PORTS]\nMIDIINPORT=6", "6"},
        ReadCase{"Bom", "\xEF\xBB\xBF[PORTS]\nMIDIINPORT=7\n", "7"},
        ReadCase{"CommentedKey", "[PORTS]\n;MIDIINPORT=1\n", std::nullopt},
        ReadCase{"EqualsInValue", "[PORTS]\nMIDIINPORT=a=b\n", "a=b"},
        ReadCase{"NulInValue", "[PORTS]\nMIDIINPORT=1\0x\n"s, "1\0x"s},
        ReadCase{"NulInName", "[PO\0RTS]\nMIDIINPORT=1\n"s, std::nullopt},
        ReadCase{"UnclosedHeaderIsNoSection", "[PORTS]\n[FILTER\nMIDIINPORT=8\n", "8"},
        ReadCase{"Empty", "", std::nullopt}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(IniRead, ManyKeysInOnePass) {
  const std::string text = "[FILTER]\nCHANNEL2=1\n[PORTS]\nMIDIOUTPORT=4\nMIDIINPORT=3\n";
  // Asked in another order than the text has them: answers follow the keys, and the absent
  // CHANNEL1 holds its place with nullopt, so the fourth answer is still channel2's.
  std::vector<KeyRef> keys = {{"PORTS", "MIDIINPORT"},
                              {"PORTS", "MIDIOUTPORT"},
                              {"FILTER", "CHANNEL1"},
                              {"filter", "channel2"}};
  std::vector<std::optional<std::string>> want = {"3", "4", std::nullopt, "1"};
  EXPECT_EQ(Read(text, keys), want);
}

struct WriteCase {
  const char* name;
  std::string before;
  std::vector<Entry> entries;
  std::string after;
};

class IniWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(IniWrite, ChangesOnlyWhatIsWritten) {
  EXPECT_EQ(Write(GetParam().before, GetParam().entries), GetParam().after);
}

// Shared by all the cases below but the last, so a new value here changes their expected texts
// too.
const std::vector<Entry> kInOut = {{"PORTS", "MIDIINPORT", "1"}, {"PORTS", "MIDIOUTPORT", "-1"}};

// A missing key goes after the last key of its section: MIDIOUTPORT=-1 lands between OTHER=x and
// the blank line. Added lines take the text's own line end, so CRLF is used even after a last line
// that had none. In the last case the entries go PORTS, FILTER, PORTS, yet each section is written
// once, in order of first mention.
INSTANTIATE_TEST_SUITE_P(
    Edits, IniWrite,
    ::testing::Values(
        WriteCase{"NewFile", "", kInOut, "[PORTS]\nMIDIINPORT=1\nMIDIOUTPORT=-1\n"},
        WriteCase{"ReplacesValueKeepsLayout",
                  "; mine\n[ports]\n  midiinport = \"7\"  \nMIDIOUTPORT=0\n", kInOut,
                  "; mine\n[ports]\n  midiinport = 1  \nMIDIOUTPORT=-1\n"},
        WriteCase{"EmptyValueFilled", "[PORTS]\nMIDIINPORT=\nMIDIOUTPORT=-1\n", kInOut,
                  "[PORTS]\nMIDIINPORT=1\nMIDIOUTPORT=-1\n"},
        WriteCase{
            "MissingKeyEndsItsSection",
            "[PORTS]\nMIDIINPORT=0\nOTHER=x\n\n; next\n[FILTER]\nCHANNEL1=1\n", kInOut,
            "[PORTS]\nMIDIINPORT=1\nOTHER=x\nMIDIOUTPORT=-1\n\n; next\n[FILTER]\nCHANNEL1=1\n"},
        WriteCase{"MissingSectionAtEnd", "[OTHER]\nA=1\n\n", kInOut,
                  "[OTHER]\nA=1\n\n[PORTS]\nMIDIINPORT=1\nMIDIOUTPORT=-1\n"},
        WriteCase{"OnlyFirstOfRepeatedSection", "[PORTS]\nA=1\n[PORTS]\nMIDIINPORT=5\n", kInOut,
                  "[PORTS]\nA=1\nMIDIINPORT=1\nMIDIOUTPORT=-1\n[PORTS]\nMIDIINPORT=5\n"},
        WriteCase{"OnlyFirstOfRepeatedKey", "[PORTS]\nMIDIINPORT=5\nMIDIINPORT=6\nMIDIOUTPORT=2\n",
                  kInOut, "[PORTS]\nMIDIINPORT=1\nMIDIINPORT=6\nMIDIOUTPORT=-1\n"},
        WriteCase{"CrlfKept", "[OTHER]\r\nA=1\r\n[PORTS]\r\nMIDIINPORT=0\r\n", kInOut,
                  "[OTHER]\r\nA=1\r\n[PORTS]\r\nMIDIINPORT=1\r\nMIDIOUTPORT=-1\r\n"},
        WriteCase{"NoFinalNewlineInSection", "[PORTS]\nMIDIINPORT=0", kInOut,
                  "[PORTS]\nMIDIINPORT=1\nMIDIOUTPORT=-1\n"},
        WriteCase{"NoFinalNewlineCrlf", "[X]\r\nA=1", kInOut,
                  "[X]\r\nA=1\r\n[PORTS]\r\nMIDIINPORT=1\r\nMIDIOUTPORT=-1\r\n"},
        WriteCase{"HeaderOnlyAtEnd", "[PORTS]", kInOut, "[PORTS]\nMIDIINPORT=1\nMIDIOUTPORT=-1\n"},
        WriteCase{"BomKept", "\xEF\xBB\xBF[PORTS]\nMIDIINPORT=0\n", kInOut,
                  "\xEF\xBB\xBF[PORTS]\nMIDIINPORT=1\nMIDIOUTPORT=-1\n"},
        WriteCase{"BomOnly", "\xEF\xBB\xBF", kInOut,
                  "\xEF\xBB\xBF[PORTS]\nMIDIINPORT=1\nMIDIOUTPORT=-1\n"},
        WriteCase{"GarbageKept", "\x01\x02\xff\0zz\n"s, kInOut,
                  "\x01\x02\xff\0zz\n[PORTS]\nMIDIINPORT=1\nMIDIOUTPORT=-1\n"s},
        WriteCase{"TwoSectionsInOrder",
                  "",
                  {{"PORTS", "MIDIINPORT", "0"},
                   {"FILTER", "CHANNEL1", "1"},
                   {"PORTS", "MIDIOUTPORT", "2"}},
                  "[PORTS]\nMIDIINPORT=0\nMIDIOUTPORT=2\n[FILTER]\nCHANNEL1=1\n"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace varnok::ini
