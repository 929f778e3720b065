#include "calendar.h"
#include "rules.h"
#include "runtime/errors/module.h"

namespace calendar {
namespace {

// Days in any 400 consecutive years from the year 1 on.
constexpr int32_t kDaysPer400Years = 146'097;

// Takes whole years off `rest` while at least 365 days remain, counting them
// into `year`. Stops after `lastYear` has been taken, if it gets that far.
void walkYears(int32_t& rest, int32_t& year, int32_t lastYear) {
  while (rest >= 365 && year <= lastYear) {
    rest -= rules::isLeapYear(year) ? 366 : 365;
    ++year;
  }
}

}  // namespace

// DATER2A: a day number back to the three numbers of its date.
void DATER2A(int16_t& month, int16_t& day, int16_t& year, int32_t dayNumber) {
  runtime::ModuleScope scope(runtime::modules::DATER2A);
  int32_t rest = dayNumber;
  // Wider than the caller's year: past 12-31-32767 the count goes on to
  // about 5.9 million.
  int32_t workYear = 1899;
  walkYears(rest, workYear, rules::kLastYear);
  if (rest >= 365) {
    // Past the last 16-bit year. Every whole 400-year cycle that the walk
    // would take leaves the month and day as they are, so skip those and walk
    // the rest: at most 400 more passes for any 32-bit day number.
    const int32_t cycles = (rest - 365) / kDaysPer400Years;
    rest -= cycles * kDaysPer400Years;
    workYear += cycles * 400;
    walkYears(rest, workYear, INT32_MAX);
  }

  // The conversion to 16 bits is modular: past 32767 the year wraps round.
  if (rest < 0) {
    // The last pass took 366 days from exactly 365: the last day of a leap
    // year. A negative day number lands here too, as 12-31-1898.
    month = 12;
    day = 31;
    year = static_cast<int16_t>(workYear - 1);
    return;
  }

  rest += 1;  // the day of the year, 1 to 365
  const bool leapYear = rules::isLeapYear(workYear);
  int16_t m = 1;
  while (rules::monthLength(leapYear, m) < rest) {
    rest -= rules::monthLength(leapYear, m);
    ++m;
  }
  month = m;
  day = static_cast<int16_t>(rest);
  year = static_cast<int16_t>(workYear);
}

}  // namespace calendar
