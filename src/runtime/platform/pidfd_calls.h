// The two process-handle calls, made straight through syscall(2): the C
// library's own wrappers are missing before glibc 2.36, and one point
// release of 2.36 declares them without C linkage, so that a program using
// them does not link.
#pragma once

#include <csignal>

namespace runtime::pidfd_calls {

// A handle on process `id`, or -1 with errno set.
[[nodiscard]] int open(int id);

// Sends `signal` (0 only checks) through `process`; 0, or -1 with errno set.
[[nodiscard]] int sendSignal(int process, int signal);

}  // namespace runtime::pidfd_calls
