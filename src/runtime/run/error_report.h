// The stop by a run-time error: the report, the closing of every channel
// still open, and the prompt that keeps the report on the screen.
#pragma once

#include <string>

#include "runtime/errors/runtime_error.h"

namespace runtime::run {

// The report's line between its two line ends: the message, the module and
// the address of the call.
std::string reportLine(const RuntimeError& error);

// Reports `error` and everything that fails while the channels close after
// it, then prompts when both standard input and output are the console.
// Returns the exit code: the number of the first error.
int stopByError(const RuntimeError& error);

}  // namespace runtime::run
