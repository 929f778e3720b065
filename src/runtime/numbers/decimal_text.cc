#include "runtime/numbers/decimal_text.h"
namespace runtime {
std::string decimalText(int32_t) { return {}; }
std::string printedForm(int32_t) { return {}; }
}  // namespace runtime
