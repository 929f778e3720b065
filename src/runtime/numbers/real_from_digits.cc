// Turning the kept digits and their power of ten into an 8-byte real.
//
// The conversion is left to the standard library's, which rounds correctly
// to nearest, ties to even, and gives denormals for tiny values: from_chars
// where the library has it for a double, else strtod_l in the C locale (so
// that the machine's locale never changes what a number reads as). The
// range test is made on the rounded value: a text whose value rounds to the
// largest finite real, 1.7976931348623157E+308, already overflows; one too
// small even for a denormal is zero.
#include <cfloat>
#include <charconv>
#include <cmath>
#include <system_error>

#if !PRAVEN_HAVE_FROM_CHARS_DOUBLE
#include <locale.h>
#include <stdlib.h>
#endif

#include "number_reading.h"
#include "runtime/errors/runtime_error.h"

namespace runtime::number_reading {
namespace {

// Past this place of the decimal point the exponent is out of reach of any
// real, and the text is not worth building.
constexpr int kBeyondEveryReal = 400;

// The value of the NUL-ended text DIGITSeEXPONENT (`end` at its NUL), or
// false when it is out of any real's range, too large or too small.
bool convert(const char* text, const char* end, double& value) {
#if PRAVEN_HAVE_FROM_CHARS_DOUBLE
  return std::from_chars(text, end, value).ec != std::errc::result_out_of_range;
#else
  // The C locale, made once for the process.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t{});
  if (c == locale_t{}) raise(errors::kOutOfMemory, std::source_location::current());
  (void)end;
  value = strtod_l(text, nullptr, c);
  // The digits do not begin with a zero, so a zero is a value too small
  // even for a denormal, and an infinity one too large.
  return value != 0.0 && std::isfinite(value);
#endif
}

}  // namespace

double realFromDigits(std::string_view digits, int exponent, std::source_location where) {
  // The value is 0.DIGITS x 10^pointPlace.
  const int pointPlace = static_cast<int>(digits.size()) + exponent;
  if (pointPlace > kBeyondEveryReal) raise(errors::kOverflow, where);
  // DIGITSeEXPONENT: the digits, the letter, an int and a NUL.
  char text[kSignificantDigits + 1 + 11 + 1];
  char* end = text + digits.copy(text, digits.size());
  *end++ = 'e';
  end = std::to_chars(end, text + sizeof text - 1, exponent).ptr;
  *end = '\0';
  double value = 0.0;
  if (!convert(text, end, value)) {
    // Too small even for a denormal is zero; the digits have no leading
    // zero, so that needs a point far to the left.
    if (pointPlace > 0) raise(errors::kOverflow, where);
    return 0.0;
  }
  if (!(std::fabs(value) < DBL_MAX)) raise(errors::kOverflow, where);
  return value;
}

}  // namespace runtime::number_reading
