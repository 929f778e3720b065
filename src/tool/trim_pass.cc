#include "runtime/errors/runtime_error.h"
#include "tool/praven.h"

namespace praven {

void trimLog(int32_t) { runtime::raise(runtime::errors::kIllegalFunctionCall); }

}  // namespace praven
