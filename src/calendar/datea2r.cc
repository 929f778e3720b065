#include "calendar.h"
#include "rules.h"
#include "runtime/errors/module.h"
#include "runtime/errors/runtime_error.h"

namespace calendar {

// DATEA2R: a date from its three numbers (month, day, year) to its day
// number.
void DATEA2R(int16_t month, int16_t day, int16_t year, int32_t& dayNumber) {
  runtime::ModuleScope scope(runtime::modules::DATEA2R);
  // The offset table has no digit for any other month.
  if (month < 1 || month > 12) runtime::raise(runtime::errors::kIllegalFunctionCall);

  int32_t number = 30 * (month - 1) + rules::monthOffset(month);
  number += day - 1;
  const int32_t fullYear = rules::shortYear(year);
  if (rules::isLeapYear(fullYear) && month > 2) number += 1;
  // One year at a time from 1899: a year before 1899 adds nothing.
  const int32_t lastWholeYear = fullYear - 1;
  for (int32_t k = 1899; k <= lastWholeYear; ++k) number += rules::isLeapYear(k) ? 366 : 365;
  dayNumber = number;
}

}  // namespace calendar
