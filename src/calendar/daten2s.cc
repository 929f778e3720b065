#include <string>

#include "calendar.h"
#include "runtime/errors/module.h"
#include "runtime/numbers/decimal_text.h"
#include "runtime/numbers/system_date.h"

namespace calendar {
namespace {

// The last `count` characters of `text`, or all of it when it is shorter.
std::string lastChars(const std::string& text, size_t count) {
  return text.size() <= count ? text : text.substr(text.size() - count);
}

// `value`'s decimal digits without the sign position, after `fill`.
std::string digitsAfter(const char* fill, int16_t value) {
  return fill + runtime::decimalText(value).substr(1);
}

}  // namespace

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
    mm = lastChars(digitsAfter("0", month), 2);
    dd = lastChars(digitsAfter("0", day), 2);
    if (year < 80) {
      year = static_cast<int16_t>(year + 2000);
    } else if (year < 100) {
      year = static_cast<int16_t>(year + 1900);
    }
    yy = lastChars(digitsAfter("000", year), yearWidth);
  }
  text = mm + separator + dd + separator + yy;
}

}  // namespace calendar
