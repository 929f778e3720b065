// The finer rules of decimal numbers, one table per rule.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "numbers/value_case.h"

namespace {

using std::string;
const double kLargest = std::numeric_limits<double>::max();
const double kBelowLargest = std::nextafter(kLargest, 0.0);
const double kSmallestNormal = std::numeric_limits<double>::min();
const double kSmallestDenormal = std::numeric_limits<double>::denorm_min();

// Blanks, tabs, line feeds and carriage returns vanish anywhere inside.
class IgnorableCharacters : public ValueTable {};
TEST_P(IgnorableCharacters, Reads) { checkValueCase(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Rule, IgnorableCharacters,
                         testing::Values(ValueCase{"\t\n 12", 12}, ValueCase{"\r12", 12},
                                         ValueCase{"1\r2\n3\t4", 1234}, ValueCase{"\r\n-\t5", -5},
                                         ValueCase{"1 . 5", 1.5}, ValueCase{"1 E 2", 100},
                                         ValueCase{"1E - 2", 0.01}, ValueCase{"1 e\r+\n2", 100},
                                         ValueCase{"+ -5", 0}, ValueCase{"1 2-3", 12},
                                         ValueCase{"\v5", 0}, ValueCase{"5\v6", 5}));

// Only the first 18 significant digits count; the rest are zeros that keep
// their place. The rows are chosen so that keeping all the digits, or
// rounding at the 18th, would give a different real.
class EighteenDigits : public ValueTable {};
TEST_P(EighteenDigits, Reads) { checkValueCase(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Rule, EighteenDigits,
                         testing::Values(
                             // 1 + 2^-53 is halfway between 1 and the next real.
                             ValueCase{"1.0000000000000001199", 1.0},
                             ValueCase{"1.00000000000000012", 1.0000000000000002},
                             ValueCase{"0.00000000010000000000000001199E10", 1.0},
                             ValueCase{"00001.0000000000000001199", 1.0},
                             // 2^60 + 128 is halfway between 2^60 and the next real.
                             ValueCase{"1152921504606847109", 1152921504606846976.0},
                             ValueCase{"1152921504606847109.9", 1152921504606846976.0},
                             ValueCase{"115292150460684710.9E1", 1152921504606846976.0},
                             ValueCase{"1152921504606847110", 1152921504606847232.0},
                             ValueCase{"1234567890123456789012", 1234567890123456780000.0},
                             ValueCase{"123456789012345678999.5", 123456789012345678000.0},
                             ValueCase{"-0.000123456789012345678999", -0.000123456789012345678}));

// Every integer below 2^53 in magnitude comes out exact.
TEST(ExactIntegers, BelowTwoToThe53) {
  const int64_t limit = int64_t{1} << 53;
  uint64_t seed = 12345;
  for (int i = 0; i < 20000; ++i) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    int64_t magnitude = static_cast<int64_t>(seed >> 11) % limit;
    int shift = i % 54;
    if (i % 3 == 0) magnitude >>= shift;
    if (i % 7 == 0) magnitude = (int64_t{1} << (shift < 53 ? shift : 52)) - 1;
    int64_t value = i % 2 == 0 ? magnitude : -magnitude;
    ASSERT_EQ(runtime::numericValue(std::to_string(value)), static_cast<double>(value)) << value;
  }
  EXPECT_EQ(runtime::numericValue("9007199254740991"), 9007199254740991.0);
  EXPECT_EQ(runtime::numericValue("-9007199254740991"), -9007199254740991.0);
  EXPECT_EQ(runtime::numericValue("9007199254740993"), 9007199254740992.0);
  EXPECT_EQ(runtime::numericValue("9007199254740995"), 9007199254740996.0);
}

// The exponent: after E or D only, any sign, its size held at 32767 so that
// no number of digits wraps it round.
class Exponent : public ValueTable {};
TEST_P(Exponent, Reads) { checkValueCase(GetParam()); }
INSTANTIATE_TEST_SUITE_P(
    Rule, Exponent,
    testing::Values(ValueCase{"1d3", 1000}, ValueCase{"1D-3", 0.001}, ValueCase{"1e+3", 1000},
                    ValueCase{"1E-", 1}, ValueCase{"1E3.5", 1000}, ValueCase{"1E3E2", 1000},
                    ValueCase{"1F3", 1}, ValueCase{"E5", 0}, ValueCase{"-E5", 0},
                    ValueCase{".E5", 0}, ValueCase{"1.5E1", 15}, ValueCase{"0.001E3", 1},
                    ValueCase{"1000E-3", 1}, ValueCase{"1E32767", 0, 6}, ValueCase{"1E99999", 0, 6},
                    ValueCase{"1E99999999999999999999", 0, 6},
                    ValueCase{"1E-99999999999999999999", 0},
                    ValueCase{"-1E-99999999999999999999", -0.0},
                    ValueCase{"0E99999999999999999999", 0},
                    ValueCase{"1" + string(200, '0') + "E-32800", 0},
                    ValueCase{"0." + string(200, '0') + "1E32800", 0, 6}));

// Below the normal range: denormals, then zero of the same sign, quietly.
// A mantissa of zeros is positive zero whatever its sign.
class Underflow : public ValueTable {};
TEST_P(Underflow, Reads) { checkValueCase(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Rule, Underflow,
                         testing::Values(ValueCase{"2.2250738585072014E-308", kSmallestNormal},
                                         ValueCase{"1E-310", 1e-310}, ValueCase{"-1E-310", -1e-310},
                                         ValueCase{"4.9406564584124654E-324", kSmallestDenormal},
                                         ValueCase{"2.4703282292062328E-324", kSmallestDenormal},
                                         ValueCase{"2.4703282292062327E-324", 0},
                                         ValueCase{"-1E-400", -0.0}, ValueCase{"-1E-32767", -0.0},
                                         ValueCase{"-0", 0}, ValueCase{"-0.000", 0},
                                         ValueCase{"-000E5", 0}, ValueCase{"-.", 0}));

// Overflow at the largest finite real, decided on the rounded value: a text
// that rounds to it overflows, one that rounds to the real below it does not.
class Overflow : public ValueTable {};
TEST_P(Overflow, Reads) { checkValueCase(GetParam()); }
INSTANTIATE_TEST_SUITE_P(
    Rule, Overflow,
    testing::Values(ValueCase{"1.7976931348623157E308", 0, 6},
                    ValueCase{"-1.7976931348623157E308", 0, 6},
                    ValueCase{"1.79769313486231570E+308", 0, 6},
                    ValueCase{"1.7976931348623155E308", kBelowLargest},
                    ValueCase{"-1.7976931348623155E308", -kBelowLargest},
                    ValueCase{"179769313486231550" + string(200, '0') + "E91", kBelowLargest},
                    ValueCase{"179769313486231570" + string(200, '0') + "E91", 0, 6},
                    // the 19th digit and later are cut: 1.79769313486231569E308
                    // would round up to the largest real, its cut form rounds down
                    ValueCase{"17976931348623156099999E286", kBelowLargest},
                    ValueCase{"1E308", 1e308}, ValueCase{"9.99999999999999999E308", 0, 6},
                    ValueCase{"0.1E310", 0, 6}, ValueCase{"0.00001E313", 1e308},
                    ValueCase{"1.8E308", 0, 6}, ValueCase{"-1E400", 0, 6}));

// At most 255 characters from the first one not skipped; the rest is as if
// the text ended, the type suffix included.
class DecimalWindow : public ValueTable {};
TEST_P(DecimalWindow, Reads) { checkValueCase(GetParam()); }
INSTANTIATE_TEST_SUITE_P(
    Rule, DecimalWindow,
    testing::Values(ValueCase{string(300, ' ') + "12", 12}, ValueCase{string(300, '\n') + "12", 12},
                    ValueCase{"1" + string(254, '0') + "5", 1e254},
                    ValueCase{"179769313486231571" + string(291, '0'), 1.79769313486231571e254},
                    ValueCase{"1" + string(253, ' ') + "23", 12},
                    ValueCase{"\r" + string(252, ' ') + "123", 12},
                    ValueCase{"7" + string(253, ' ') + "%", 7},
                    ValueCase{"7.5" + string(251, ' ') + "%", 0, 13},
                    ValueCase{"7.5" + string(252, ' ') + "%", 7.5},
                    ValueCase{"1" + string(252, ' ') + "E2", 100},
                    ValueCase{"1" + string(253, ' ') + "E2", 1}));

// The type suffix, looked at after any ignorable characters, once.
class DecimalSuffix : public ValueTable {};
TEST_P(DecimalSuffix, Reads) { checkValueCase(GetParam()); }
INSTANTIATE_TEST_SUITE_P(
    Rule, DecimalSuffix,
    testing::Values(ValueCase{"7\t&", 7}, ValueCase{"12 % 3", 12}, ValueCase{"7!%", 7},
                    ValueCase{"7%%", 7}, ValueCase{"1.5!", 1.5}, ValueCase{"1.5 #", 1.5},
                    ValueCase{"32767%", 32767}, ValueCase{"-0%", 0}, ValueCase{"0%", 0},
                    ValueCase{"007%", 7}, ValueCase{"40000&", 40000},
                    ValueCase{"2147483647&", 2147483647}, ValueCase{"-2147483648&", -2147483648.0},
                    ValueCase{"40000 %", 0, 13}, ValueCase{"7.5 %", 0, 13},
                    ValueCase{"-32769%", 0, 13}, ValueCase{"2147483648&", 0, 13},
                    ValueCase{"-2147483649&", 0, 13}, ValueCase{"1E2%", 0, 13},
                    ValueCase{"1E%", 0, 13}, ValueCase{"1.%", 0, 13}, ValueCase{"7.0&", 0, 13},
                    ValueCase{".%", 0, 13}, ValueCase{"-%", 0, 13}, ValueCase{"E5%", 0, 13},
                    ValueCase{"&", 0}, ValueCase{"1E400%", 0, 6}));

}  // namespace
