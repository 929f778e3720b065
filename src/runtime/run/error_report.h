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
// it (a replacement still in hand undoes itself as the run unwinds), then prompts when both
// standard input and output are the console. Returns the exit code: the number of the first error,
// or 128 + the signal's number when a stop signal came meanwhile.
int stopByError(const RuntimeError& error);

// The end of a run that a stop signal asked to stop: every channel closed
// without a report (a replacement still in hand undone), the terminal's default
// rendition restored. Returns the exit code, 128 + the signal's number.
int stopBySignal(int signal);

}  // namespace runtime::run
