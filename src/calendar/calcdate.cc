#include <string>
#include <string_view>

#include "calendar.h"
#include "rules.h"
#include "runtime/errors/module.h"
#include "runtime/numbers/numeric_value.h"
#include "runtime/numbers/rounding.h"

namespace calendar {
namespace {

// The text from character `position` (counted from 1) to the end; empty when
// the text is shorter.
std::string_view fromPosition(const std::string& text, size_t position) {
  return text.size() < position ? std::string_view() : std::string_view(text).substr(position - 1);
}

}  // namespace

// CALCDATE: calculates the date a number of days before or after a date
// string.
void CALCDATE(const std::string& date, int32_t days, int16_t direction, std::string& result,
              int16_t& code) {
  runtime::ModuleScope scope(runtime::modules::CALCDATE);
  // Each number ends at the first character that does not continue it, so the
  // separators end the month and the day.
  int16_t month = runtime::roundToInt16(runtime::numericValue(date));
  int16_t day = runtime::roundToInt16(runtime::numericValue(fromPosition(date, 4)));
  int16_t year = runtime::roundToInt16(runtime::numericValue(fromPosition(date, 7)));
  year = rules::shortYear(year);

  CHECKDAT(month, day, year, code);
  if (code != 0) {
    code = 2;
    return;
  }
  // Only these two lengths have a layout to write the moved date in.
  if (date.size() != 8 && date.size() != 10) {
    code = 2;
    return;
  }

  int32_t dayNumber = 0;
  DATEA2R(month, day, year, dayNumber);
  // Any direction but 0 moves back. In 64 bits no day count can overflow
  // the move.
  const bool backward = direction != 0;
  const int64_t moved = backward ? int64_t{dayNumber} - days : int64_t{dayNumber} + days;
  // Past 12-31-32767 the year no longer fits the date text's 16-bit year.
  if (moved < 0 || moved > rules::kLastDayNumber) {
    code = 3;
    return;
  }
  code = 0;

  DATER2A(month, day, year, static_cast<int32_t>(moved));
  result = date;
  DATEN2S(month, day, year, result);
}

}  // namespace calendar
