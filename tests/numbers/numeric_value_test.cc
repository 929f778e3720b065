#include "runtime/numbers/numeric_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "numbers/error_number.h"

namespace {

struct ValueCase {
  std::string text;
  double value;
};

std::ostream& operator<<(std::ostream& out, const ValueCase& c) {
  return out << '"' << c.text << "\" -> " << c.value;
}

void expectValue(const ValueCase& c) {
  double got = runtime::numericValue(c.text);
  EXPECT_EQ(got, c.value) << c;
  EXPECT_EQ(std::signbit(got), std::signbit(c.value)) << c;
}

// The reading rules as the tool's users meet them.
class NumericValueTable : public testing::TestWithParam<ValueCase> {};
TEST_P(NumericValueTable, Reads) { expectValue(GetParam()); }
INSTANTIATE_TEST_SUITE_P(
    Rules, NumericValueTable,
    testing::Values(
        ValueCase{"", 0}, ValueCase{"abc", 0}, ValueCase{"  12", 12}, ValueCase{"1 2 3", 123},
        ValueCase{"- 5", -5}, ValueCase{"--5", 0}, ValueCase{"+7", 7}, ValueCase{"12-25-1999", 12},
        ValueCase{"25-1999", 25}, ValueCase{"1999", 1999}, ValueCase{"0012.50", 12.5},
        ValueCase{".5", 0.5}, ValueCase{"1.2.3", 1.2}, ValueCase{"1,000", 1}, ValueCase{"3O", 3},
        ValueCase{"1E3", 1000}, ValueCase{"1e3", 1000}, ValueCase{"2D2", 200}, ValueCase{"1E", 1},
        ValueCase{"1E+", 1}, ValueCase{"1+5", 1}, ValueCase{"-0", 0}, ValueCase{"&H1F", 31},
        ValueCase{"&h1f", 31}, ValueCase{" &H1F", 31}, ValueCase{"&H 1F", 0}, ValueCase{"&O17", 15},
        ValueCase{"&17", 15}, ValueCase{"&HFFFF", -1}, ValueCase{"&H8000", -32768},
        ValueCase{"&HFFFF&", 65535}, ValueCase{"&H10000", 65536}, ValueCase{"&HFFFFFFFF", -1},
        ValueCase{"&H", 0}, ValueCase{"&", 0}, ValueCase{"7%", 7}, ValueCase{"7 %", 7},
        ValueCase{"7&", 7}, ValueCase{"7!", 7}, ValueCase{"7#", 7}, ValueCase{"-32768%", -32768},
        ValueCase{"&HFFFF%", -1}, ValueCase{"1E-400", 0}, ValueCase{"1E-32767", 0}));

struct ErrorCase {
  std::string text;
  int number;
};

std::ostream& operator<<(std::ostream& out, const ErrorCase& c) {
  return out << '"' << c.text << "\" -> error " << c.number;
}

class NumericValueErrors : public testing::TestWithParam<ErrorCase> {};
TEST_P(NumericValueErrors, Raise) {
  const ErrorCase& c = GetParam();
  EXPECT_EQ(errorNumberOf([&] { runtime::numericValue(c.text); }), c.number) << c;
}
INSTANTIATE_TEST_SUITE_P(Rules, NumericValueErrors,
                         testing::Values(ErrorCase{"7.5%", 13}, ErrorCase{"40000%", 13},
                                         ErrorCase{"32768%", 13}, ErrorCase{"3000000000&", 13},
                                         ErrorCase{"&H10000%", 13}, ErrorCase{"%", 13},
                                         ErrorCase{"1E400", 6}, ErrorCase{"2E308", 6}));

}  // namespace
