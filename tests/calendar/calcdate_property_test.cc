// The date move against the standard library's calendar: random dates in
// both layouts, random moves in both directions.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "calendar/calendar.h"
#include "reference_calendar.h"

namespace {

using calendar_test::Date;
using calendar_test::referenceDate;
using calendar_test::referenceDayNumber;

// This is the day number of 12-31-32767, counted from 01-01-1899 as 0. A move that lands outside 0
// to this number is expected to be refused.
constexpr int32_t kLastDayNumber = 11'274'669;

// mm, separator, dd, separator and the year's last `yearWidth` digits.
std::string dateText(const Date& date, char separator, int yearWidth) {
  // The format's width pads a short year but does not cut a long one, so the remainder does: a
  // move into year 12345 has to read 2345.
  const int yearPart = yearWidth == 2 ? date.year % 100 : date.year % 10000;
  char text[16];
  std::snprintf(text, sizeof text, "%02d%c%02d%c%0*d", date.month, separator, date.day, separator,
                yearWidth, yearPart);
  return text;
}

struct Layout {
  int yearWidth;
  int firstYear;
  int lastYear;
};

void checkRandomMoves(const Layout& layout, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> years(layout.firstYear, layout.lastYear);
  std::uniform_int_distribution<int> months(1, 12);
  std::uniform_int_distribution<int32_t> nearMoves(-1000, 1000);
  // The far range is wider than the whole span of day numbers, so these moves run past both of its
  // ends.
  std::uniform_int_distribution<int32_t> farMoves(-12'000'000, 12'000'000);
  const int16_t directions[] = {0, 1, -1, 7};
  const char separators[] = {'-', '/'};
  for (int i = 0; i < 1500; ++i) {
    const int year = years(random);
    const int month = months(random);
    std::uniform_int_distribution<int> days(1, calendar_test::referenceMonthLength(year, month));
    const Date date{month, days(random), year};
    const char separator = separators[i % 2];
    // The separator changes on every step and the direction on every second one, so eight steps
    // meet all eight pairs.
    const int16_t direction = directions[(i / 2) % 4];
    const int32_t move = i % 3 == 0 ? farMoves(random) : nearMoves(random);

    const std::string text = dateText(date, separator, layout.yearWidth);
    // Neither start value is one the checks expect from a successful move, so a result or code
    // that was not assigned shows up.
    std::string result = "(earlier)";
    int16_t code = 99;
    calendar::CALCDATE(text, move, direction, result, code);

    // Any direction but 0 subtracts, so a negative move with direction 7 goes forward.
    const int64_t target = int64_t{referenceDayNumber(year, month, date.day)} +
                           (direction != 0 ? -int64_t{move} : int64_t{move});
    if (target < 0 || target > kLastDayNumber) {
      EXPECT_EQ(code, 3) << text << " by " << move << " dir " << direction;
      EXPECT_EQ(result, "(earlier)");
    } else {
      const Date moved = referenceDate(static_cast<int32_t>(target));
      EXPECT_EQ(code, 0) << text << " by " << move << " dir " << direction;
      EXPECT_EQ(result, dateText(moved, separator, layout.yearWidth))
          << text << " by " << move << " dir " << direction;
    }
  }
}

TEST(DateMoveAgainstReference, FourDigitYears) { checkRandomMoves({4, 1900, 9999}, 10); }

// Two digits stand for 1900 to 1999; the result keeps only its last two.
TEST(DateMoveAgainstReference, TwoDigitYears) { checkRandomMoves({2, 1900, 1999}, 8); }

}  // namespace
