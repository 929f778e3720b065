// The day numbering against the standard library's calendar, on a dense
// sample: every year's first and last days, whole years at the boundaries,
// and random numbers, inside the exact span and past it.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>

#include "calendar/calendar.h"
#include "reference_calendar.h"

namespace {

using calendar_test::Date;
using calendar_test::referenceDate;
using calendar_test::referenceDayNumber;

constexpr int32_t kLastDayNumber = 11'274'669;

int32_t dayNumberOf(const Date& date) {
  int32_t number = 0;
  calendar::DATEA2R(static_cast<int16_t>(date.month), static_cast<int16_t>(date.day),
                    static_cast<int16_t>(date.year), number);
  return number;
}

Date dateOf(int32_t number) {
  int16_t month = 0;
  int16_t day = 0;
  int16_t year = 0;
  calendar::DATER2A(month, day, year, number);
  return {month, day, year};
}

void expectBothWays(int32_t number) {
  const Date date = referenceDate(number);
  EXPECT_EQ(dateOf(number), date) << "day number " << number;
  EXPECT_EQ(dayNumberOf(date), number) << "date " << date;
}

TEST(DayNumberAgainstReference, FirstAndLastDayOfEveryYear) {
  for (int year = 1899; year <= 32767; ++year) {
    expectBothWays(referenceDayNumber(year, 1, 1));
    expectBothWays(referenceDayNumber(year, 12, 31));
  }
}

TEST(DayNumberAgainstReference, EveryDayOfTheBoundaryYears) {
  for (int year : {1899, 1900, 1901, 1999, 2000, 2001, 2023, 2024, 2025, 32766, 32767}) {
    const int32_t first = referenceDayNumber(year, 1, 1);
    const int32_t last = referenceDayNumber(year, 12, 31);
    for (int32_t number = first; number <= last; ++number) expectBothWays(number);
  }
}

TEST(DayNumberAgainstReference, RandomNumbersInTheSpan) {
  std::mt19937 random(1899);
  std::uniform_int_distribution<int32_t> numbers(0, kLastDayNumber);
  for (int i = 0; i < 2000; ++i) expectBothWays(numbers(random));
}

// A day past its month's end counts on into the following months, and a year
// below 100 stands for 1900 plus it. Years from 1 on only: before that the
// reference counts leap years differently (the table has those).
TEST(DayNumberAgainstReference, RandomLooseDates) {
  std::mt19937 random(2024);
  std::uniform_int_distribution<int> months(1, 12);
  std::uniform_int_distribution<int> days(-32768, 32767);
  std::uniform_int_distribution<int> years(100, 32767);
  std::uniform_int_distribution<int> shortYears(-1899, 99);
  for (int i = 0; i < 2000; ++i) {
    const int month = months(random);
    const int day = days(random);
    const bool isShort = i % 2 == 0;
    const int year = isShort ? shortYears(random) : years(random);
    const int fullYear = isShort ? year + 1900 : year;
    // Years before 1899 add no whole years; only their own leap day counts.
    const int32_t monthStart = fullYear >= 1899 ? referenceDayNumber(fullYear, month, 1)
                                                : referenceDayNumber(fullYear, month, 1) -
                                                      referenceDayNumber(fullYear, 1, 1);
    EXPECT_EQ(dayNumberOf({month, day, year}), monthStart + day - 1)
        << month << '-' << day << '-' << year;
  }
}

// Past 12-31-32767 the month and day stay those of the real date; the year is
// the real one wrapped round into 16 bits. The date 400 years earlier, a
// whole number of cycles back into the span, has the same month and day.
Date expectedPastTheSpan(int32_t number) {
  constexpr int32_t kDaysPer400Years = 146'097;
  const int32_t cycles = (number - kLastDayNumber - 1) / kDaysPer400Years + 1;
  const Date inSpan = referenceDate(number - cycles * kDaysPer400Years);
  const int64_t year = int64_t{inSpan.year} + int64_t{cycles} * 400;
  return {inSpan.month, inSpan.day, static_cast<int16_t>(static_cast<uint16_t>(year & 0xFFFF))};
}

TEST(DayNumberAgainstReference, NumbersPastTheSpan) {
  std::mt19937 random(32767);
  std::uniform_int_distribution<int32_t> numbers(kLastDayNumber + 1,
                                                 std::numeric_limits<int32_t>::max());
  for (int i = 0; i < 300; ++i) {
    const int32_t number = numbers(random);
    EXPECT_EQ(dateOf(number), expectedPastTheSpan(number)) << "day number " << number;
  }
  for (int32_t number :
       {kLastDayNumber + 1, kLastDayNumber + 146'097, std::numeric_limits<int32_t>::max()}) {
    EXPECT_EQ(dateOf(number), expectedPastTheSpan(number)) << "day number " << number;
  }
}

TEST(DayNumberAgainstReference, NegativeNumbers) {
  std::mt19937 random(1898);
  std::uniform_int_distribution<int32_t> numbers(std::numeric_limits<int32_t>::min(), -1);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(dateOf(numbers(random)), (Date{12, 31, 1898}));
}

}  // namespace
