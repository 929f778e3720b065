// The process table under /proc, for naming the processes that hold a file
// open and for signalling them, each by a handle that pins the process.
#pragma once

#include <string_view>
#include <vector>

#include "processes.h"

namespace runtime::process_table {

// The processes, other than this one, whose descriptors hold `file` open for
// writing. Processes the run may not look into are passed over.
std::vector<ProcessName> writersOf(const FileInfo& file);

// Sends `signal` to process `id` if it holds `file` open for writing; see
// Processes::signalWriter.
SystemError signalWriter(int id, const FileInfo& file, int signal);

// How process `id` would take `signal`; see Processes::writerSignal.
WriterSignal writerSignal(int id, const FileInfo& file, int signal);

// See Processes::signalNumber and Processes::leaseBreakSeconds.
int signalNumber(std::string_view name);
int leaseBreakSeconds();

}  // namespace runtime::process_table
