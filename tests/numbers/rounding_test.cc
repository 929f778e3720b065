/*
 * Checks the rounding of reals to 16-bit and 32-bit integers, with one table of values for each
 * width. Each row is run through a wrapper that turns a raised error into its number, and both
 * that number and the result are compared. The rows sit on ties and on the limits of each range.
 */
#include "runtime/numbers/rounding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/error_of.h"

namespace {

struct RoundCase {
  double value;
  int32_t rounded;  // 0 where the row expects an error
  int error;
};

// Seventeen digits tell neighbouring doubles apart, so 0.49999999999999994 is not shown as 0.5 in
// a failure.
std::ostream& operator<<(std::ostream& out, const RoundCase& c) {
  out.precision(17);
  return out << c.value << " -> " << c.rounded << " error " << c.error;
}

const double kInfinity = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

class RoundTo16 : public testing::TestWithParam<RoundCase> {};
TEST_P(RoundTo16, Rounds) {
  const RoundCase& c = GetParam();
  // An error row expects 0 here, which shows that the failed call left the variable alone.
  int16_t got = 0;
  EXPECT_EQ(testing_support::errorOf([&] { got = runtime::roundToInt16(c.value); }), c.error) << c;
  EXPECT_EQ(got, c.rounded) << c;
}
// Ties go to the even neighbour, so 1.5 and 2.5 both give 2. The range is checked after rounding:
// -32768.5 rounds to -32768 and fits, while 32767.5 would become 32768 and raises 6.
INSTANTIATE_TEST_SUITE_P(
    Rules, RoundTo16,
    testing::Values(RoundCase{1.5, 2, 0}, RoundCase{2.5, 2, 0}, RoundCase{3.5, 4, 0},
                    RoundCase{-1.5, -2, 0}, RoundCase{-2.5, -2, 0}, RoundCase{0.5, 0, 0},
                    RoundCase{-0.5, 0, 0}, RoundCase{0.49999999999999994, 0, 0},
                    RoundCase{2.5000000000000004, 3, 0}, RoundCase{-7.6, -8, 0},
                    RoundCase{32767.4, 32767, 0}, RoundCase{32767.5, 0, 6},
                    RoundCase{-32768.5, -32768, 0}, RoundCase{-32768.50000000001, 0, 6},
                    RoundCase{-32769, 0, 6}, RoundCase{1e300, 0, 6}, RoundCase{kInfinity, 0, 6},
                    RoundCase{-kInfinity, 0, 6}, RoundCase{kNaN, 0, 6}));

class RoundTo32 : public testing::TestWithParam<RoundCase> {};
TEST_P(RoundTo32, Rounds) {
  const RoundCase& c = GetParam();
  int32_t got = 0;
  EXPECT_EQ(testing_support::errorOf([&] { got = runtime::roundToInt32(c.value); }), c.error) << c;
  EXPECT_EQ(got, c.rounded) << c;
}
// 2147483646.5 goes down to its even neighbour, but 2147483647.5 would go up to 2147483648, one
// past the limit, and raises 6.
INSTANTIATE_TEST_SUITE_P(
    Rules, RoundTo32,
    testing::Values(RoundCase{1.5, 2, 0}, RoundCase{2.5, 2, 0}, RoundCase{-1.5, -2, 0},
                    RoundCase{32767.5, 32768, 0}, RoundCase{-32768.5, -32768, 0},
                    RoundCase{2147483646.5, 2147483646, 0}, RoundCase{2147483647.4, 2147483647, 0},
                    RoundCase{2147483647.5, 0, 6}, RoundCase{-2147483648.4, -2147483648, 0},
                    RoundCase{-2147483648.5, -2147483648, 0}, RoundCase{-2147483648.6, 0, 6},
                    RoundCase{4503599627370497.0, 0, 6}, RoundCase{kInfinity, 0, 6},
                    RoundCase{kNaN, 0, 6}));

}  // namespace
