// Turning the kept digits and their power of ten into an 8-byte real.
//
// The overflow test is made on the exact decimal value, before any rounding:
// the largest finite real is 1.79769313486231570814...E+308, so a value of
// 0.DIGITS x 10^309 reaches it exactly when its digits, padded to 18, are at
// least 179769313486231571 (18 digits can never equal it). The conversion
// itself is left to strtod, which rounds correctly to nearest, ties to even,
// and gives denormals and zero for tiny values.
#include <cerrno>
#include <cstdlib>
#include <string>

#include "runtime/errors/runtime_error.h"
#include "runtime/numbers/number_reading.h"

namespace runtime::number_reading {
namespace {

constexpr int kLargestPointPlace = 309;
constexpr std::string_view kFirstOverflowingDigits = "179769313486231571";

}  // namespace

double realFromDigits(std::string_view digits, int exponent, std::source_location where) {
  // The value is 0.DIGITS x 10^pointPlace.
  int pointPlace = static_cast<int>(digits.size()) + exponent;
  if (pointPlace > kLargestPointPlace) raise(errors::kOverflow, where);
  if (pointPlace == kLargestPointPlace) {
    std::string padded(digits);
    padded.resize(kFirstOverflowingDigits.size(), '0');
    if (padded >= kFirstOverflowingDigits) raise(errors::kOverflow, where);
  }
  // No decimal point in the text, so the locale's choice of one cannot
  // matter.
  std::string text(digits);
  text += 'e';
  text += std::to_string(exponent);
  int savedErrno = errno;
  double value = std::strtod(text.c_str(), nullptr);
  errno = savedErrno;  // ERANGE here only reports a quiet underflow
  return value;
}

}  // namespace runtime::number_reading
