#include "calendar.h"
#include "rules.h"
#include "runtime/errors/module.h"

namespace calendar {

// CHECKDAT: checks that three numbers are a real date.
void CHECKDAT(int16_t month, int16_t day, int16_t year, int16_t& invalid) {
  runtime::ModuleScope scope(runtime::modules::CHECKDAT);
  invalid = 0;
  const int16_t fullYear = rules::shortYear(year);
  // Refused before converting, so the conversion never sees a month outside
  // 1 to 12.
  if (month < 1 || month > 12 || day < 1 || fullYear < 1900) {
    invalid = -1;
    return;
  }
  // A day past its month's end counts on into the next month, so the round
  // trip through the day number gives back a different triple.
  int32_t dayNumber = 0;
  DATEA2R(month, day, fullYear, dayNumber);
  int16_t month2 = 0;
  int16_t day2 = 0;
  int16_t year2 = 0;
  DATER2A(month2, day2, year2, dayNumber);
  if (month != month2 || day != day2 || fullYear != year2) invalid = -1;
}

}  // namespace calendar
