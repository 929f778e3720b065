#include "pidfd_calls.h"

#include <sys/syscall.h>
#include <unistd.h>

// The numbers are the same on every architecture since Linux 5.3 (the
// generic table); older kernel headers may not name them.
#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif
#ifndef SYS_pidfd_send_signal
#define SYS_pidfd_send_signal 424
#endif

namespace runtime::pidfd_calls {

int open(int id) { return static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(id), 0U)); }

int sendSignal(int process, int signal) {
  return static_cast<int>(
      syscall(SYS_pidfd_send_signal, process, signal, static_cast<siginfo_t*>(nullptr), 0U));
}

}  // namespace runtime::pidfd_calls
