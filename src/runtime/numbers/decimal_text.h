// Integers as text: the decimal text (a sign position, blank or "-", then
// the digits), the printed form (the decimal text and one blank), and a
// fixed number of zero-padded digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace runtime {

std::string decimalText(int32_t value);
std::string printedForm(int32_t value);

// The last `width` decimal digits of `value` (at most 10), zero padded.
std::string zeroPadded(uint32_t value, size_t width);

}  // namespace runtime
