#include <string>

#include "calendar.h"
#include "runtime/errors/module.h"
#include "runtime/numbers/decimal_text.h"
#include "runtime/run/system_date.h"

namespace calendar {
namespace {

// The last `count` characters of `text`, or all of it when it is shorter.
std::string lastChars(const std::string& text, size_t count) {
  return text.size() <= count ? text : text.substr(text.size() - count);
}

// The last `width` digits of `value`'s magnitude, zero padded.
std::string lastDigits(int16_t value, size_t width) {
  const int32_t wide = value;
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
    const std::string today = runtime::systemDateText();  // mm-dd-yyyy
    mm = today.substr(0, 2);
    dd = today.substr(3, 2);
    yy = lastChars(today, yearWidth);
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
