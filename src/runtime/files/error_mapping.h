// Which run-time error a failed system call stands for. The system reports
// errno values; the run-time reports the errors the file services have
// always reported, so each operation keeps its own fallback.
#pragma once

#include <string>

namespace runtime::files::detail {

enum class Operation {
  kOpenForReading,  // anything unexpected: 53 "File not found"
  kOpenForWriting,  // anything unexpected: 67 "Too many files"
  kDelete,          // a vanished file and anything unexpected: 53
  kRename,
  kTransfer,  // read, write, truncate, sync, close, file details: 75
};

// The run-time error for `error` (an errno value) from `operation` on the
// file with absolute name `path` (empty for calls on a handle).
int errorNumberFor(Operation operation, int error, const std::string& path = {});

}  // namespace runtime::files::detail
