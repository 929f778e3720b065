// The numeric value of arbitrary texts, rounded to 16 and 32 bits. A
// run-time error is the expected way for a text to fail; anything else (a
// crash, undefined behaviour, another error channel) is a fault.
#include <cmath>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "runtime/errors/runtime_error.h"
#include "runtime/numbers/decimal_text.h"
#include "runtime/numbers/numeric_value.h"
#include "runtime/numbers/rounding.h"

namespace {

using fuzzing::propertyFailed;

void roundAndCheck(double value) {
  try {
    int32_t wide = runtime::roundToInt32(value);
    if (std::fabs(static_cast<double>(wide) - value) > 0.5)
      propertyFailed("32-bit rounding is not to the nearest");
  } catch (const runtime::RuntimeError& e) {
    if (e.number() != runtime::errors::kOverflow)
      propertyFailed("32-bit rounding raised other than 6");
    if (std::fabs(value) < 2147483647.0)
      propertyFailed("32-bit rounding overflowed inside the range");
  }
  try {
    int16_t narrow = runtime::roundToInt16(value);
    if (std::fabs(static_cast<double>(narrow) - value) > 0.5)
      propertyFailed("16-bit rounding is not to the nearest");
  } catch (const runtime::RuntimeError& e) {
    if (e.number() != runtime::errors::kOverflow)
      propertyFailed("16-bit rounding raised other than 6");
    if (std::fabs(value) < 32767.0) propertyFailed("16-bit rounding overflowed inside the range");
  }
}

// The value of a text, or the number of the error it raises.
struct Reading {
  double value = 0;
  int error = 0;
  bool operator==(const Reading& other) const {
    return error == other.error &&
           (error != 0 ||
            (value == other.value && std::signbit(value) == std::signbit(other.value)));
  }
};

Reading read(const std::string& text) {
  try {
    return {runtime::numericValue(text), 0};
  } catch (const runtime::RuntimeError& e) {
    return {0, runtime::valueOf(e.number())};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::FuzzInput input(data, size);
  // Every 32-bit integer reads back from its decimal text as itself.
  int32_t n = input.integer<int32_t>();
  if (runtime::numericValue(runtime::decimalText(n)) != static_cast<double>(n))
    propertyFailed("decimal text does not read back");

  std::string text(reinterpret_cast<const char*>(data), size);
  // A comma continues no number and no suffix, and leading blanks are
  // skipped before the window is counted: neither changes the reading.
  Reading plain = read(text);
  if (!(read(text + ",") == plain)) propertyFailed("a comma after the text changed its value");
  if (!(read(" " + text) == plain)) propertyFailed("a blank before the text changed its value");
  try {
    double value = runtime::numericValue(text);
    if (!std::isfinite(value)) propertyFailed("numeric value is not finite");
    roundAndCheck(value);
  } catch (const runtime::RuntimeError& e) {
    if (e.number() != runtime::errors::kOverflow && e.number() != runtime::errors::kTypeMismatch)
      propertyFailed("numeric value raised other than 6 or 13");
  }
  return 0;
}
