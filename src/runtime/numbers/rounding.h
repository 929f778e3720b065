// Rounding an 8-byte real to a 16- or 32-bit integer: to the nearest, ties
// to the even one. A result outside the target's range raises 6 "Overflow".
#pragma once

#include <cstdint>
#include <source_location>

namespace runtime {

int16_t roundToInt16(double value, std::source_location where = std::source_location::current());
int32_t roundToInt32(double value, std::source_location where = std::source_location::current());

}  // namespace runtime
