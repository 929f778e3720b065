#include "runtime/numbers/system_date.h"
namespace runtime {
std::string systemDateText() { return {}; }
}  // namespace runtime
