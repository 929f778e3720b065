#include "rounding.h"

#include <cmath>

#include "runtime/errors/runtime_error.h"

namespace runtime {
namespace {

// Nearest integer, ties to the even one, worked out explicitly so that the
// result does not hang on the floating-point environment's rounding mode.
// value - floor(value) is exact for every finite double; infinities and NaN
// come out as NaN or infinity and fail the range checks below.
double roundedToEven(double value) {
  double below = std::floor(value);
  double fraction = value - below;
  if (fraction > 0.5) return below + 1.0;
  if (fraction == 0.5 && std::fmod(below, 2.0) != 0.0) return below + 1.0;
  return below;
}

// The comparison is written so that NaN fails it.
bool within(double value, double low, double high) { return value >= low && value <= high; }

}  // namespace

int16_t roundToInt16(double value, std::source_location where) {
  double rounded = roundedToEven(value);
  if (!within(rounded, -32768.0, 32767.0)) raise(errors::kOverflow, where);
  return static_cast<int16_t>(rounded);
}

int32_t roundToInt32(double value, std::source_location where) {
  double rounded = roundedToEven(value);
  if (!within(rounded, -2147483648.0, 2147483647.0)) raise(errors::kOverflow, where);
  return static_cast<int32_t>(rounded);
}

}  // namespace runtime
