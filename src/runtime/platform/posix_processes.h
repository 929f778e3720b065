// The process table under /proc, for naming the processes that hold a file
// open.
#pragma once

#include <vector>

#include "platform.h"

namespace runtime::posix_processes {

// The processes, other than this one, whose descriptors hold `file` open for
// writing. Processes the run may not look into are passed over.
std::vector<ProcessName> writersOf(const FileInfo& file);

}  // namespace runtime::posix_processes
