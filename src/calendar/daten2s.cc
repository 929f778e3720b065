#include <string>

#include "calendar.h"
#include "runtime/errors/module.h"
#include "runtime/numbers/decimal_text.h"
#include "runtime/platform/clock.h"

namespace calendar {
namespace {

// The last `width` digits of `value`'s magnitude, zero padded.
std::string lastDigits(int32_t value, size_t width) {
  const int64_t wide = value;
  return runtime::zeroPadded(static_cast<uint32_t>(wide < 0 ? -wide : wide), width);
}

}  // namespace

// DATEN2S: a date from its three numbers to a string, in the layout of
// the string given.
void DATEN2S(int16_t month, int16_t day, int16_t& year, std::string& text) {
  runtime::ModuleScope scope(runtime::modules::DATEN2S);
  if (text.size() != 8 && text.size() != 10) return;
  const char separator = text[2];
  const size_t yearWidth = text.size() - 6;

  std::string mm;
  std::string dd;
  std::string yy;
  if (month == 0 && day == 0 && year == 0) {
    // Today's date, read from the clock at every call; its year is a full
    // one and passes no window.
    const runtime::CalendarDate today = runtime::clock().today();
    mm = lastDigits(today.month, 2);
    dd = lastDigits(today.day, 2);
    yy = lastDigits(today.year, yearWidth);
  } else {
    mm = lastDigits(month, 2);
    dd = lastDigits(day, 2);
    if (year < 80) {
      year = static_cast<int16_t>(year + 2000);
    } else if (year < 100) {
      year = static_cast<int16_t>(year + 1900);
    }
    yy = lastDigits(year, yearWidth);
  }
  text = mm + separator + dd + separator + yy;
}

}  // namespace calendar
