/*
 * Checks the conversions between dates and day numbers, in which 01-01-1899 is day 0. DATEA2R
 * turns a date into a number and DATER2A turns a number into a date, and the helpers wrap each of
 * them to return its outputs as a value. Ordinary dates run through both directions from one
 * table. Loose dates, bad months and numbers outside the span have tables of their own, because
 * they do not convert back to what was given or do not convert at all.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "calendar/calendar.h"
#include "reference_calendar.h"

namespace {

using calendar_test::Date;

int32_t dayNumberOf(int month, int day, int year) {
  // The start value is one that no row expects, so a call that stores nothing fails its case.
  int32_t number = -99;
  calendar::DATEA2R(static_cast<int16_t>(month), static_cast<int16_t>(day),
                    static_cast<int16_t>(year), number);
  return number;
}

Date dateOf(int32_t number) {
  int16_t month = -99;
  int16_t day = -99;
  int16_t year = -99;
  // The three outputs come first and the number last, the reverse of DATEA2R.
  calendar::DATER2A(month, day, year, number);
  return {month, day, year};
}

struct BothWays {
  Date date;
  int32_t number;
};

std::ostream& operator<<(std::ostream& out, const BothWays& c) { return out << c.date; }

// Both tests below use this fixture, so each row of the table runs once in each direction. A row
// added here must therefore be a real date from 1899 on, with its year in full.
class DayNumberBothWays : public testing::TestWithParam<BothWays> {};
TEST_P(DayNumberBothWays, DateToNumber) {
  const Date& date = GetParam().date;
  EXPECT_EQ(dayNumberOf(date.month, date.day, date.year), GetParam().number);
}
TEST_P(DayNumberBothWays, NumberToDate) { EXPECT_EQ(dateOf(GetParam().number), GetParam().date); }
// Neighbouring rows pin the leap year rule. In 1900 02-28 is 423 and 03-01 is 424, with no day
// between, while in 2000 02-29 is 36,948 and 03-01 is 36,949. 1899 has 365 days, so 01-01-1900 is
// 365.
INSTANTIATE_TEST_SUITE_P(
    Table, DayNumberBothWays,
    testing::Values(BothWays{{1, 1, 1899}, 0}, BothWays{{12, 31, 1899}, 364},
                    BothWays{{1, 1, 1900}, 365}, BothWays{{2, 28, 1900}, 423},
                    BothWays{{3, 1, 1900}, 424}, BothWays{{12, 31, 1900}, 729},
                    BothWays{{2, 29, 1904}, 1884}, BothWays{{12, 31, 1904}, 2190},
                    BothWays{{1, 1, 2000}, 36'889}, BothWays{{2, 29, 2000}, 36'948},
                    BothWays{{3, 1, 2000}, 36'949}, BothWays{{12, 31, 2000}, 37'254},
                    BothWays{{12, 31, 2023}, 45'654}, BothWays{{1, 1, 2024}, 45'655},
                    BothWays{{5, 17, 2024}, 45'792}, BothWays{{12, 31, 9999}, 2'958'828},
                    BothWays{{1, 1, 32767}, 11'274'305}, BothWays{{12, 31, 32767}, 11'274'669}));

// Dates that only DATEA2R takes: short years, days past or before their
// month, years before 1899.
struct ToNumber {
  Date date;
  int32_t number;
};

std::ostream& operator<<(std::ostream& out, const ToNumber& c) { return out << c.date; }

class DayNumberFromLooseDate : public testing::TestWithParam<ToNumber> {};
TEST_P(DayNumberFromLooseDate, Counts) {
  const Date& date = GetParam().date;
  EXPECT_EQ(dayNumberOf(date.month, date.day, date.year), GetParam().number);
}
// The day is simply added to the start of its month: 01-01-2024 is 45,655, so day 32 is 31 more,
// 45,686, and day 0 is one less, 45,654. Day -32768 lies 32,769 days before day 1, which takes
// 01-01-1900 from 365 to a negative number. For 03-01-1896 only the days within the year count, 31
// and 29, which makes 60.
INSTANTIATE_TEST_SUITE_P(
    Table, DayNumberFromLooseDate,
    testing::Values(ToNumber{{5, 17, 24}, 9'267},     // 1924
                    ToNumber{{1, 1, 0}, 365},         // 1900
                    ToNumber{{12, 31, 99}, 36'888},   // 1999
                    ToNumber{{1, 1, -1}, 0},          // 1899
                    ToNumber{{1, 32, 2024}, 45'686},  // 02-01-2024
                    ToNumber{{2, 30, 2024}, 45'715},  // 03-01-2024
                    ToNumber{{2, 30, 2023}, 45'350},  // 03-02-2023
                    ToNumber{{1, 0, 2024}, 45'654},   // 12-31-2023
                    ToNumber{{12, 32767, 32767}, 11'307'405},
                    ToNumber{{1, -32768, 1900}, 365 - 32'769},
                    ToNumber{{12, 31, 1898}, 364},      // a year before 1899 adds nothing
                    ToNumber{{3, 1, 1896}, 60},         // but 1896 is still a leap year
                    ToNumber{{3, 1, 1800}, 59},         // and 1800 is not
                    ToNumber{{3, 1, 100}, 59},          // nor is 100
                    ToNumber{{3, 1, -1904}, 59},        // -4: remainder -4 by 100
                    ToNumber{{3, 1, -31900}, 60},       // -30000: divisible by 400
                    ToNumber{{12, 31, -32768}, 364}));  // -30868

TEST(DayNumberFromDate, LeavesTheYearAsGiven) {
  int16_t year = 24;
  int32_t number = 0;
  calendar::DATEA2R(5, 17, year, number);
  // 24 is counted as 1924, but the caller's variable must keep the short form, unlike with
  // DATEN2S, which writes the full year back.
  EXPECT_EQ(year, 24);
  EXPECT_EQ(number, 9'267);
}

class DayNumberFromBadMonth : public testing::TestWithParam<int> {};
TEST_P(DayNumberFromBadMonth, RaisesIllegalFunctionCallFromItsModule) {
  // The test calls DATEA2R directly because it has to see the number after the error: 77 must
  // survive, so the month is checked before anything is stored.
  int32_t number = 77;
  try {
    calendar::DATEA2R(static_cast<int16_t>(GetParam()), 1, 2024, number);
    FAIL() << "no run-time error";
  } catch (const runtime::RuntimeError& error) {
    EXPECT_EQ(error.number(), runtime::errors::kIllegalFunctionCall);
    EXPECT_EQ(error.module().name, "DATEA2R ");
  }
  EXPECT_EQ(number, 77);
  // The scope has closed again.
  EXPECT_EQ(runtime::currentModule().name, "PRAVEN  ");
}
// These are the nearest values on either side of 1 to 12, then -1 and the two ends of 16 bits.
INSTANTIATE_TEST_SUITE_P(Months, DayNumberFromBadMonth, testing::Values(0, 13, -1, 32767, -32768));

struct ToDate {
  int32_t number;
  Date date;
};

std::ostream& operator<<(std::ostream& out, const ToDate& c) { return out << c.number; }

class DateFromAnyNumber : public testing::TestWithParam<ToDate> {};
TEST_P(DateFromAnyNumber, Converts) { EXPECT_EQ(dateOf(GetParam().number), GetParam().date); }
// Every negative number gives 12-31-1898, however far back it lies. Past the span the year loses
// 65,536: 11,274,670 is 01-01-32768, so its year reads -32768. Adding 366 days for that leap year
// and three years of 365 reaches 01-01-32772, read as -32764, and one day less is still in -32765.
INSTANTIATE_TEST_SUITE_P(
    Table, DateFromAnyNumber,
    testing::Values(ToDate{-1, {12, 31, 1898}}, ToDate{-365, {12, 31, 1898}},
                    ToDate{std::numeric_limits<int32_t>::min(), {12, 31, 1898}},
                    ToDate{364, {12, 31, 1899}}, ToDate{365, {1, 1, 1900}},
                    ToDate{2189, {12, 30, 1904}}, ToDate{2191, {1, 1, 1905}},
                    // Past 32767 the year wraps round in 16 bits.
                    ToDate{11'274'670, {1, 1, -32768}}, ToDate{11'307'405, {8, 16, -32679}},
                    ToDate{11'274'670 + 366 + 365 * 3, {1, 1, -32764}},  // 32768 is a leap year
                    ToDate{11'274'670 + 366 + 365 * 3 - 1, {12, 31, -32765}}));

}  // namespace
