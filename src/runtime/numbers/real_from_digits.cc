// Turning the kept digits and their power of ten into an 8-byte real.
//
// The conversion is left to strtod, which rounds correctly to nearest, ties
// to even, and gives denormals and zero for tiny values. The range test is
// made on that rounded value: a text whose value rounds to the largest
// finite real, 1.7976931348623157E+308, already overflows.
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <string>

#include "number_reading.h"
#include "runtime/errors/runtime_error.h"

namespace runtime::number_reading {
namespace {

// Past this place of the decimal point strtod's exponent is out of reach of
// any real, and the text is not worth building.
constexpr int kBeyondEveryReal = 400;

}  // namespace

double realFromDigits(std::string_view digits, int exponent, std::source_location where) {
  // The value is 0.DIGITS x 10^pointPlace.
  int pointPlace = static_cast<int>(digits.size()) + exponent;
  if (pointPlace > kBeyondEveryReal) raise(errors::kOverflow, where);
  // No decimal point in the text, so the locale's choice of one cannot
  // matter.
  std::string text(digits);
  text += 'e';
  text += std::to_string(exponent);
  // An underflow to a denormal or zero is what the value should be; the
  // range error strtod notes for it is never read.
  double value = std::strtod(text.c_str(), nullptr);
  if (!(std::fabs(value) < DBL_MAX)) raise(errors::kOverflow, where);
  return value;
}

}  // namespace runtime::number_reading
