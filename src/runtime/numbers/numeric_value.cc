#include "runtime/numbers/numeric_value.h"

#include "runtime/errors/runtime_error.h"
namespace runtime {
double numericValue(std::string_view, std::source_location where) {
  raise(errors::kIllegalFunctionCall, where);
}
}  // namespace runtime
