#include "posix_leases.h"

#include <fcntl.h>

#include <cerrno>
#include <csignal>

#include "posix_retry.h"

namespace runtime::posix_leases {
namespace {

// The signal the system sends when the watched lease is broken. SIGIO,
// the one it sends by default, is caught from the start of the run by the
// handler installed here, which only lets a watched lease go and notes it,
// so it can never end the process.
constexpr int kBreakSignal = SIGIO;

volatile std::sig_atomic_t watched = -1;
volatile std::sig_atomic_t wasBroken = 0;

// Async-signal-safe: fcntl is, and the notes are atomic.
extern "C" void letGo(int, siginfo_t* info, void*) {
  const int saved = errno;
  const int handle = watched;
  if (handle >= 0 && (info == nullptr || info->si_fd == handle)) {
    fcntl(handle, F_SETLEASE, F_UNLCK);
    wasBroken = 1;
  }
  errno = saved;
}

bool handlerInstalled = false;

int installHandler() {
  if (handlerInstalled) return 0;
  struct sigaction action {};
  action.sa_sigaction = letGo;
  sigemptyset(&action.sa_mask);
  // The run's own calls go on where the signal found them.
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  if (sigaction(kBreakSignal, &action, nullptr) != 0) return errno;
  handlerInstalled = true;
  return 0;
}

}  // namespace

int catchBreaks() { return installHandler(); }

int watch(int handle) {
  if (const int error = installHandler(); error != 0) return error;
  wasBroken = 0;
  watched = handle;
  if (const int error = posix_retry::retried([&] { return fcntl(handle, F_SETSIG, kBreakSignal); });
      error != 0) {
    watched = -1;
    return error;
  }
  // A break that began before the watch did sent its signal with nothing
  // to act on it.
  if (const int held = fcntl(handle, F_GETLEASE); held != F_RDLCK && held != F_WRLCK) {
    fcntl(handle, F_SETLEASE, F_UNLCK);
    wasBroken = 1;
  }
  return 0;
}

bool broken(int handle) {
  if (watched != handle) return false;
  watched = -1;
  return wasBroken != 0;
}

}  // namespace runtime::posix_leases
