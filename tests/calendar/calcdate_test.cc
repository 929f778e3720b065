/*
 * Runs calendar::CALCDATE on fixed examples and checks the result text, the code and the run-time
 * errors. Each table row passes through one test body, which presets both outputs, makes the call
 * and compares them afterwards. Code 0 goes with a moved date, 2 with a date that is refused and 3
 * with a target outside the span; in the last two the result text keeps its earlier value. A
 * separate table holds the texts that raise an error instead of giving a code.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "calendar/calendar.h"

namespace {

// These are passed as day counts. The negative of kMin does not fit in 32 bits, so moving back by
// it goes wrong unless the arithmetic is wider.
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
// The result holds this before each table call. It is no date, so a row that expects it proves
// that the call wrote nothing.
const std::string kUnchanged = "(earlier)";

struct MoveCase {
  std::string date;
  int32_t days;
  int16_t direction;
  std::string result;  // kUnchanged when the result text keeps its value
  int16_t code;
};

// GoogleTest prints a failing row through this operator, which has to stand in the namespace of
// the type to be found. The quotes make an empty date or a trailing space visible.
std::ostream& operator<<(std::ostream& out, const MoveCase& c) {
  return out << '"' << c.date << "\" " << c.days << " dir " << c.direction;
}

class DateMove : public testing::TestWithParam<MoveCase> {};
TEST_P(DateMove, Moves) {
  const MoveCase& c = GetParam();
  const std::string date = c.date;
  std::string result = kUnchanged;
  int16_t code = 99;
  calendar::CALCDATE(date, c.days, c.direction, result, code);
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(code, c.code);
  // The date is an input only, so it must come out of the call as it went in.
  EXPECT_EQ(date, c.date);
}
// The limits follow from day numbers. 05-17-2024 is 45,792, so moving back that far reaches day 0,
// 01-01-1899, and one day more gives code 3. At the other end 12-31-9999 is 2,958,828, and adding
// 8,315,841 gives 11,274,669, which is 12-31-32767; its year is written with its last four digits,
// 2767.
INSTANTIATE_TEST_SUITE_P(
    Table, DateMove,
    testing::Values(
        MoveCase{"05-17-2024", 30, 1, "04-17-2024", 0},
        MoveCase{"01-15-2024", 30, 1, "12-16-2023", 0},
        MoveCase{"03-01-2000", 1, 1, "02-29-2000", 0},
        MoveCase{"03-01-1900", 1, 1, "02-28-1900", 0},
        MoveCase{"12-31-2023", 1, 0, "01-01-2024", 0},
        MoveCase{"02-29-2024", 365, 0, "02-28-2025", 0},
        MoveCase{"02-29-2024", 366, 1, "02-28-2023", 0},
        MoveCase{"05-17-2024", -10, 1, "05-27-2024", 0},
        MoveCase{"05-17-2024", 0, 1, "05-17-2024", 0},
        MoveCase{"01-01-1900", 1, 1, "12-31-1899", 0},
        MoveCase{"01-01-1900", 365, 1, "01-01-1899", 0},
        MoveCase{"01-01-1900", 366, 1, kUnchanged, 3},
        MoveCase{"05-17-2024", 45'792, 1, "01-01-1899", 0},
        MoveCase{"05-17-2024", 45'793, 1, kUnchanged, 3},
        MoveCase{"12/25/2023", 10, 0, "01/04/2024", 0}, MoveCase{"12-25-23", 7, 0, "01-01-24", 0},
        MoveCase{"05-17-24", 30, 1, "04-17-24", 0}, MoveCase{"12-31-99", 1, 0, "01-01-00", 0},
        MoveCase{"12-31-9999", 1, 0, "01-01-0000", 0},
        MoveCase{"05-17-0024", 0, 1, "05-17-1924", 0}, MoveCase{"05-17-0100", 0, 1, kUnchanged, 2},
        MoveCase{"02-29-1900", 0, 1, kUnchanged, 2}, MoveCase{"02-30-2023", 5, 1, kUnchanged, 2},
        MoveCase{"13-01-2024", 1, 1, kUnchanged, 2}, MoveCase{"00-01-2024", 1, 1, kUnchanged, 2},
        MoveCase{"01-01-1899", 0, 1, kUnchanged, 2}, MoveCase{"", 1, 1, kUnchanged, 2},
        MoveCase{"1-5-2024", 1, 1, kUnchanged, 2}, MoveCase{"12.25.2023", 10, 0, "01.04.2024", 0},
        MoveCase{"05.17.5000", 0, 0, "05.18.5000", 0},
        MoveCase{"05.16.5000", 0, 0, "05.16.5000", 0},
        MoveCase{"05-17-2024", 30, -1, "04-17-2024", 0},
        MoveCase{"05-17-2024", 30, -32768, "04-17-2024", 0},
        // A text too short for a day reads the day as 0.
        MoveCase{"05", 0, 1, kUnchanged, 2}, MoveCase{"05-17", 0, 1, kUnchanged, 2},
        // Only the lengths 8 and 10 have a layout, even for a real date.
        MoveCase{"05-17-2024 ", 1, 1, kUnchanged, 2}, MoveCase{"5-17-2024", 1, 1, kUnchanged, 2},
        MoveCase{"12-31-32767", 0, 1, kUnchanged, 2},
        // Up to 12-31-32767 and no further.
        MoveCase{"12-31-9999", 8'315'841, 0, "12-31-2767", 0},
        MoveCase{"12-31-9999", 8'315'842, 0, kUnchanged, 3},
        MoveCase{"12-31-9999", -8'315'842, 1, kUnchanged, 3},
        MoveCase{"12-31-99", 8'315'841 + 2'922'145, 0, kUnchanged, 3},
        // Day counts at the ends of 32 bits.
        MoveCase{"05-17-2024", kMax, 0, kUnchanged, 3},
        MoveCase{"05-17-2024", kMax, 1, kUnchanged, 3},
        MoveCase{"05-17-2024", kMin, 0, kUnchanged, 3},
        MoveCase{"05-17-2024", kMin, 1, kUnchanged, 3},
        MoveCase{"12-31-9999", kMax, 1, kUnchanged, 3},
        MoveCase{"12-31-9999", 2'958'828, 1, "01-01-1899", 0}));

// The result may be the date text's own variable.
TEST(DateMoveInPlace, ReplacesTheDate) {
  std::string text = "05-17-2024";
  int16_t code = 99;
  // One string is both date and result here, so CALCDATE must have finished reading the date
  // before it writes.
  calendar::CALCDATE(text, 30, 1, text, code);
  EXPECT_EQ(text, "04-17-2024");
  EXPECT_EQ(code, 0);
}

// The number is the run-time error's own: 6 is Overflow, as for 40000 or 32768, which exceed the
// 16-bit limit of 32767.
struct ErrorCase {
  std::string date;
  int number;
};

std::ostream& operator<<(std::ostream& out, const ErrorCase& c) {
  return out << '"' << c.date << '"';
}

// A part that does not read as a 16-bit number stops the run from CALCDATE,
// before the result or the code is touched, whatever the text's length.
class DateMoveUnreadable : public testing::TestWithParam<ErrorCase> {};
TEST_P(DateMoveUnreadable, RaisesFromItsModule) {
  std::string result = kUnchanged;
  int16_t code = 99;
  try {
    calendar::CALCDATE(GetParam().date, 1, 1, result, code);
    // Reached only when the call returns normally. FAIL leaves the test body at once, so the
    // checks after the handler run only when an error was caught.
    FAIL() << "no run-time error";
  } catch (const runtime::RuntimeError& error) {
    EXPECT_EQ(runtime::valueOf(error.number()), GetParam().number);
    EXPECT_EQ(error.module().name, "CALCDATE");
  }
  EXPECT_EQ(result, kUnchanged);
  EXPECT_EQ(code, 99);
  // The error passed out through CALCDATE's module scope, and the caller's module must be current
  // again. Module names are padded with spaces to eight characters, so the two spaces belong to
  // the name.
  EXPECT_EQ(runtime::currentModule().name, "PRAVEN  ");
}
// The row with extra text after the date shows the order of the checks: its length has no layout,
// yet it raises error 6 instead of giving code 2.
INSTANTIATE_TEST_SUITE_P(Table, DateMoveUnreadable,
                         testing::Values(ErrorCase{"05 17 2024", 6}, ErrorCase{"05 17 24", 6},
                                         ErrorCase{"05 17 2024 and more", 6},
                                         ErrorCase{"40000-01-2024", 6},
                                         ErrorCase{"01-32768-2024", 6}, ErrorCase{"01-01-32768", 6},
                                         ErrorCase{"01-01-1E400", 6}, ErrorCase{"7.5%-01-2024", 13},
                                         ErrorCase{"01-7.5%-2024", 13}));

}  // namespace
