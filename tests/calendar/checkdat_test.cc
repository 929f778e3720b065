/*
 * Checks the flag that calendar::CHECKDAT gives, 0 for a real date and -1 for anything else. A
 * table fixes chosen dates by hand; the two reference tests compare many more triples with
 * expectedFlag, which works the answer out from the reference calendar. All of them call CHECKDAT
 * through invalidFlag.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "calendar/calendar.h"
#include "reference_calendar.h"

namespace {

using calendar_test::Date;

// The flag starts at a value that CHECKDAT never gives, so each case shows
// that it was assigned.
int16_t invalidFlag(const Date& date) {
  int16_t invalid = 99;
  // Date holds plain ints while CHECKDAT takes 16-bit parts. A new case has to stay within -32768
  // to 32767, or the cast changes its value.
  calendar::CHECKDAT(static_cast<int16_t>(date.month), static_cast<int16_t>(date.day),
                     static_cast<int16_t>(date.year), invalid);
  return invalid;
}

struct FlagCase {
  Date date;
  int16_t invalid;
};

std::ostream& operator<<(std::ostream& out, const FlagCase& c) { return out << c.date; }

class DateValidation : public testing::TestWithParam<FlagCase> {};
TEST_P(DateValidation, Flags) { EXPECT_EQ(invalidFlag(GetParam().date), GetParam().invalid); }
// A year below 100 has 1900 added before it is judged: 96 is 1996, a leap year, so its 02-29 is
// valid, while 0 is 1900, which has no 02-29.
INSTANTIATE_TEST_SUITE_P(
    Table, DateValidation,
    testing::Values(FlagCase{{2, 29, 1900}, -1}, FlagCase{{2, 29, 2000}, 0},
                    FlagCase{{2, 29, 0}, -1}, FlagCase{{2, 29, 96}, 0}, FlagCase{{2, 29, 4}, 0},
                    FlagCase{{1, 1, 0}, 0}, FlagCase{{12, 31, 99}, 0}, FlagCase{{1, 1, 1899}, -1},
                    FlagCase{{1, 1, -1}, -1}, FlagCase{{1, 1, 150}, -1},
                    FlagCase{{13, 1, 2000}, -1}, FlagCase{{0, 5, 2000}, -1},
                    FlagCase{{1, 0, 2000}, -1}, FlagCase{{4, 31, 2023}, -1},
                    FlagCase{{2, 30, 2024}, -1}, FlagCase{{1, 32, 2024}, -1},
                    FlagCase{{12, 31, 9999}, 0}, FlagCase{{12, 31, 32767}, 0},
                    FlagCase{{12, 32767, 32767}, -1},
                    // Extremes of every part: refused without converting.
                    FlagCase{{-32768, 1, 2000}, -1}, FlagCase{{32767, 1, 2000}, -1},
                    FlagCase{{1, -32768, 2000}, -1}, FlagCase{{1, 1, -32768}, -1},
                    FlagCase{{1, 1, 1900}, 0}, FlagCase{{12, 31, 1899}, -1}));

// The expected flag from the standard library's calendar.
int16_t expectedFlag(const Date& date) {
  // Negative years get the same addition, so -1 becomes 1899 and is refused, while 100 stands for
  // itself and is refused too.
  const int year = date.year < 100 ? date.year + 1900 : date.year;
  if (year < 1900 || year > 32767) return -1;
  // Months outside 1 to 12 get this far as well. Their -1 depends on the reference giving a length
  // below 1 for them.
  const int length = calendar_test::referenceMonthLength(year, date.month);
  return date.day >= 1 && date.day <= length ? 0 : -1;
}

TEST(DateValidationAgainstReference, EveryTripleOfTheBoundaryYears) {
  for (int year :
       {-1, 0, 1, 4, 99, 100, 1899, 1900, 1901, 1999, 2000, 2001, 2023, 2024, 2025, 32766, 32767}) {
    // Both loops go one step past each end of the real range, so months 0 and 13 and days 0 and 32
    // are tried too.
    for (int month = 0; month <= 13; ++month) {
      for (int day = 0; day <= 32; ++day) {
        const Date date{month, day, year};
        EXPECT_EQ(invalidFlag(date), expectedFlag(date)) << date;
      }
    }
  }
}

TEST(DateValidationAgainstReference, RandomTriples) {
  std::mt19937 random(400);
  std::uniform_int_distribution<int> anyPart(-32768, 32767);
  std::uniform_int_distribution<int> nearMonths(-1, 14);
  std::uniform_int_distribution<int> nearDays(-1, 33);
  for (int i = 0; i < 3000; ++i) {
    // Mostly months and days near their ranges, so that many triples are real
    // dates; now and then any value at all.
    const int month = i % 10 == 0 ? anyPart(random) : nearMonths(random);
    // The remainder differs from the month's, so no triple draws both parts from the full range.
    const int day = i % 10 == 1 ? anyPart(random) : nearDays(random);
    const Date date{month, day, anyPart(random)};
    EXPECT_EQ(invalidFlag(date), expectedFlag(date)) << date;
  }
}

}  // namespace
