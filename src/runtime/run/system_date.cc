#include "system_date.h"

#include "runtime/numbers/decimal_text.h"
#include "runtime/platform/clock.h"

namespace runtime {
namespace {

// The last `width` decimal digits of `value`, zero padded, so that the text
// keeps its ten characters whatever the clock says.
void appendDigits(std::string& text, int value, int width) {
  int modulus = 1;
  for (int i = 0; i < width; ++i) modulus *= 10;
  int rest = value % modulus;
  if (rest < 0) rest += modulus;
  text += zeroPadded(static_cast<uint32_t>(rest), static_cast<size_t>(width));
}

}  // namespace

std::string systemDateText() {
  CalendarDate today = clock().today();
  std::string text;
  appendDigits(text, today.month, 2);
  text += '-';
  appendDigits(text, today.day, 2);
  text += '-';
  // The full year: for the years 1980 to 2099 this is "19" or "20" and the
  // last two digits.
  appendDigits(text, today.year, 4);
  return text;
}

}  // namespace runtime
