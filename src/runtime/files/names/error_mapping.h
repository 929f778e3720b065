// Which run-time error a failed system call stands for. A failure that the
// table does not name for an operation gets that operation's fallback,
// written beside it below, so that every failure has a number.
#pragma once

#include <string>

#include "runtime/errors/runtime_error.h"
#include "runtime/platform/system_error.h"

namespace runtime::files::detail {

enum class Operation {
  kOpenForReading,  // anything unexpected: 53 "File not found"
  kOpenForWriting,  // anything unexpected: 67 "Too many files"
  kDelete,          // a vanished file and anything unexpected: 53
  kRename,          // anything unexpected: 75 "Path/File access error"
  kTransfer,        // read, write, truncate, sync, close, file details: 75
};

// The run-time error for `error` from `operation` on the file with
// absolute name `path` (empty for calls on a handle). It never stops the
// run itself: a stop signal is carried out only where the run checks for
// one (stopIfAsked), never from within the mapping of a failed call.
ErrorNumber errorFor(Operation operation, SystemError error, const std::string& path = {});

// Stops the run as `errorFor` says, as called from `where`.
[[noreturn]] void raiseFor(Operation operation, SystemError error, const std::string& path,
                           std::source_location where);

}  // namespace runtime::files::detail
