#include "runtime/numbers/rounding.h"

#include "runtime/errors/runtime_error.h"
namespace runtime {
int16_t roundToInt16(double, std::source_location where) {
  raise(errors::kIllegalFunctionCall, where);
}
int32_t roundToInt32(double, std::source_location where) {
  raise(errors::kIllegalFunctionCall, where);
}
}  // namespace runtime
