// The one loop around a system call that a signal may break off (EINTR).
// The call is made again: a stop signal is carried out at the run's own
// points, never by a call left half done. Only a wait that a stop is
// meant to end (a pause, the key after a report, a console write nobody
// takes) gives up on it.
#pragma once

#include <cerrno>

#include "stop_signals.h"

namespace runtime::posix_retry {

enum class OnStop : bool { kRetry, kGiveUp };

// Runs `call`, which returns a negative value with errno set on failure,
// until it is not broken off by a signal. The errno of its failure, or 0;
// EINTR only with kGiveUp, once a stop signal has come.
template <typename Call>
int retried(Call call, OnStop onStop = OnStop::kRetry) {
  for (;;) {
    if (call() >= 0) return 0;
    const int error = errno;
    if (error != EINTR) return error;
    if (onStop == OnStop::kGiveUp && stop_signals::pending() != 0) return error;
  }
}

}  // namespace runtime::posix_retry
