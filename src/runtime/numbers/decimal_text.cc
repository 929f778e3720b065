#include "decimal_text.h"

namespace runtime {

std::string decimalText(int32_t value) {
  // The magnitude in unsigned arithmetic, so that -2147483648 needs no
  // negation in 32 signed bits.
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  char digits[10];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);

  std::string text(1, value < 0 ? '-' : ' ');
  while (count > 0) text += digits[--count];
  return text;
}

std::string printedForm(int32_t value) { return decimalText(value) + ' '; }

}  // namespace runtime
