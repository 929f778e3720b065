// Turning the kept digits and their power of ten into an 8-byte real.
//
// The conversion is left to std::from_chars, which rounds correctly to
// nearest, ties to even, gives denormals for tiny values, and answers "out
// of range" for a value too large for any real or too small for a denormal.
// The range test is made on the rounded value: a text whose value rounds to
// the largest finite real, 1.7976931348623157E+308, already overflows.
#include <cfloat>
#include <charconv>
#include <cmath>
#include <system_error>

#include "number_reading.h"
#include "runtime/errors/runtime_error.h"

namespace runtime::number_reading {
namespace {

// Past this place of the decimal point the exponent is out of reach of any
// real, and the text is not worth building.
constexpr int kBeyondEveryReal = 400;

}  // namespace

double realFromDigits(std::string_view digits, int exponent, std::source_location where) {
  // The value is 0.DIGITS x 10^pointPlace.
  const int pointPlace = static_cast<int>(digits.size()) + exponent;
  if (pointPlace > kBeyondEveryReal) raise(errors::kOverflow, where);
  // DIGITSeEXPONENT: the digits, the letter and an int.
  char text[kSignificantDigits + 1 + 11];
  char* end = text + digits.copy(text, digits.size());
  *end++ = 'e';
  end = std::to_chars(end, text + sizeof text, exponent).ptr;
  double value = 0.0;
  if (std::from_chars(text, end, value).ec == std::errc::result_out_of_range) {
    // Too small even for a denormal is zero; the digits have no leading
    // zero, so that needs a point far to the left.
    if (pointPlace > 0) raise(errors::kOverflow, where);
    return 0.0;
  }
  if (!(std::fabs(value) < DBL_MAX)) raise(errors::kOverflow, where);
  return value;
}

}  // namespace runtime::number_reading
