// The pieces of the numeric value shared by its decimal and radix readers:
// kept internal to the run-time so the public header stays one function.
#pragma once

#include <source_location>
#include <string_view>

namespace runtime::number_reading {

// A number reads at most this many characters; the rest of the text is
// never looked at.
inline constexpr size_t kWindow = 255;

// Stands for "no character" once the window is used up; never a byte value.
inline constexpr int kEnd = -1;

// A number keeps its first this many significant digits; later ones are
// taken as zeros.
inline constexpr size_t kSignificantDigits = 18;

// `window` starts at the first character of a decimal number (after the
// leading blanks) and holds at most kWindow characters.
double readDecimal(std::string_view window, std::source_location where);

// `afterAmpersand` is the text following the "&".
double readRadix(std::string_view afterAmpersand, std::source_location where);

// The value digits x 10^exponent, correctly rounded to an 8-byte real.
// `digits` holds 1 to kSignificantDigits decimal digits without leading
// zeros. Raises 6
// "Overflow" when the exact value reaches the largest finite 8-byte real;
// values below the normal range become denormals or zero.
double realFromDigits(std::string_view digits, int exponent, std::source_location where);

// The "%" and "&" suffixes demand an integer of 16 or 32 bits; "!", "#" and
// any other character let the number stand as read.
void checkTypeSuffix(int suffix, bool writtenAsInteger, double value, std::source_location where);

}  // namespace runtime::number_reading
