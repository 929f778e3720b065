#include "decimal_text.h"

#include <charconv>

namespace runtime {

std::string decimalText(int32_t value) {
  // A blank before the digits of a value that has no "-" to stand there.
  char text[12] = {' '};
  char* digits = value < 0 ? text : text + 1;
  const char* end = std::to_chars(digits, text + sizeof text, value).ptr;
  return std::string(text, static_cast<size_t>(end - text));
}

std::string printedForm(int32_t value) { return decimalText(value) + ' '; }

std::string zeroPadded(uint32_t value, size_t width) {
  char digits[10];
  const size_t count =
      static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
  if (count >= width) return std::string(digits + count - width, width);
  return std::string(width - count, '0').append(digits, count);
}

}  // namespace runtime
