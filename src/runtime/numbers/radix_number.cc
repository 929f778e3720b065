// Hexadecimal and octal numbers after "&": a 32-bit integer, or a 16-bit one
// when it fits in 16 unsigned bits and no "&" follows.
#include <cstdint>

#include "ascii.h"
#include "number_reading.h"

namespace runtime::number_reading {
namespace {

// The digit's value in `base`, or -1 when it is not one of its digits.
int digitValue(char ch, uint32_t base) {
  if (ch >= '0' && ch <= '7') return ch - '0';
  if (base == 8) return -1;
  if (ch >= '8' && ch <= '9') return ch - '0';
  const char letter = asciiUpper(ch);
  if (letter >= 'A' && letter <= 'F') return letter - 'A' + 10;
  return -1;
}

}  // namespace

double readRadix(std::string_view afterAmpersand, std::source_location where) {
  uint32_t base = 8;
  size_t prefix = 0;
  if (!afterAmpersand.empty()) {
    const char letter = asciiUpper(afterAmpersand[0]);
    if (letter == 'H') base = 16;
    if (letter == 'H' || letter == 'O') prefix = 1;
  }
  std::string_view window = afterAmpersand.substr(prefix, kWindow);

  size_t at = 0;
  bool negative = false;
  if (at < window.size() && (window[at] == '+' || window[at] == '-')) {
    negative = window[at] == '-';
    ++at;
  }
  // Digits beyond 32 bits wrap around: unsigned arithmetic keeps the low
  // 32 bits of the value, and so does the negation.
  uint32_t magnitude = 0;
  bool anyDigit = false;
  for (; at < window.size(); ++at) {
    int digit = digitValue(window[at], base);
    if (digit < 0) break;
    magnitude = magnitude * base + static_cast<uint32_t>(digit);
    anyDigit = true;
  }
  uint32_t bits = negative ? 0u - magnitude : magnitude;
  int32_t value = static_cast<int32_t>(bits);

  int next = at < window.size() ? static_cast<unsigned char>(window[at]) : kEnd;
  if (value >= 0 && value < 65536 && next != '&') value = static_cast<int16_t>(value);
  checkTypeSuffix(next, anyDigit, value, where);
  return value;
}

}  // namespace runtime::number_reading
