/*
 * Pins which texts ParseProfileInt takes as a 32-bit number and which give the caller's default,
 * with one parameterised test over three tables: decimal, hex and malformed. Leading spaces and
 * one sign are accepted; after that, digits must run to the end of the text.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ProfileNumber.h"

namespace varnok {
namespace {

struct NumberCase {
  std::string text;
  int32_t expected;  // with default 77, so the default is told apart from a parsed 0
};

// GoogleTest prints a failing case through this; the quotes make leading and trailing spaces
// visible.
void PrintTo(const NumberCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class NumberRule : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberRule, ParsesOrGivesDefault) {
  EXPECT_EQ(ParseProfileInt(GetParam().text, 77), GetParam().expected);
}

// Must equal the 77 the test passes in.
constexpr int32_t kDefault = 77;

INSTANTIATE_TEST_SUITE_P(
    Decimal, NumberRule,
    ::testing::Values(NumberCase{"3", 3}, NumberCase{"+3", 3}, NumberCase{"-3", -3},
                      NumberCase{"   3", 3}, NumberCase{"  -12", -12}, NumberCase{"0", 0},
                      NumberCase{"-0", 0}, NumberCase{"007", 7},
                      NumberCase{"2147483647", 2147483647}, NumberCase{"-2147483648", INT32_MIN},
                      NumberCase{"0000000000002147483647", 2147483647},
                      NumberCase{"2147483648", kDefault}, NumberCase{"-2147483649", kDefault},
                      NumberCase{"99999999999999999999", kDefault}));

// Hex is read as 32 bits and then taken as signed, unlike decimal, where 2147483648 is out of
// range: $FFFFFFFF is -1, and with a minus sign 1. More than 32 bits gives the default, but
// leading zeros do not count.
INSTANTIATE_TEST_SUITE_P(
    Hex, NumberRule,
    ::testing::Values(NumberCase{"$3", 3}, NumberCase{"x3", 3}, NumberCase{"X3", 3},
                      NumberCase{"0x3", 3}, NumberCase{"0X3", 3}, NumberCase{"0x10", 16},
                      NumberCase{"$aBcD", 0xABCD}, NumberCase{"-$10", -16}, NumberCase{"+x7f", 127},
                      NumberCase{"$FFFFFFFF", -1}, NumberCase{"$80000000", INT32_MIN},
                      NumberCase{"-$FFFFFFFF", 1}, NumberCase{"-$80000000", INT32_MIN},
                      NumberCase{"$000000001", 1}, NumberCase{"$100000000", kDefault},
                      NumberCase{"  0x1F", 31}));

// The length 2 keeps the NUL after the 3, and the split literal keeps its 3 from being read as
// part of the hex escape before it.
INSTANTIATE_TEST_SUITE_P(
    Malformed, NumberRule,
    ::testing::Values(NumberCase{"", kDefault}, NumberCase{"   ", kDefault},
                      NumberCase{"3x", kDefault}, NumberCase{"3.0", kDefault},
                      NumberCase{"three", kDefault}, NumberCase{"true", kDefault},
                      NumberCase{"3 ", kDefault}, NumberCase{"- 3", kDefault},
                      NumberCase{"+-3", kDefault}, NumberCase{"+", kDefault},
                      NumberCase{"$", kDefault}, NumberCase{"0x", kDefault},
                      NumberCase{"x", kDefault}, NumberCase{"$g", kDefault},
                      NumberCase{"0x0x1", kDefault}, NumberCase{"00x1", kDefault},
                      NumberCase{"\t3", kDefault}, NumberCase{std::string("3\0", 2), kDefault},
                      NumberCase{"\xEF\xBB\xBF"
                                 "3",
                                 kDefault}));

}  // namespace
}  // namespace varnok
