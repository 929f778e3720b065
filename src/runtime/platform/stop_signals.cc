#include "stop_signals.h"

#include <csignal>

namespace runtime::stop_signals {
namespace {

// Every signal whose default action ends the process and that a handler
// may catch, but for the two below; the real-time ones are added at run
// time, since their range is the C library's to set.
constexpr int kStopSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
                                SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPWR,  SIGSTKFLT};

volatile std::sig_atomic_t first = 0;

// Async-signal-safe: it only notes the signal. The run looks at the note
// between blocks and when a call comes back broken off.
extern "C" void noteStop(int signal) {
  if (first == 0) first = signal;
}

// Installs the handler, in one call that also gives what was there
// before. A signal ignored from the start (nohup, a background job) stays
// ignored, as whoever started the run asked: the ignoring is put back.
// The caller blocks the signal meanwhile, so that one that comes between
// the two calls is not noted; once ignored again, it is discarded.
bool catchUnlessIgnored(int signal, const struct sigaction& action) {
  struct sigaction previous {};
  if (sigaction(signal, &action, &previous) != 0) return false;
  if (previous.sa_handler != SIG_IGN) return true;
  return sigaction(signal, &previous, nullptr) == 0;
}

// Each stop signal in turn, while `each` gives true.
template <typename Each>
bool eachStopSignal(Each each) {
  for (int signal : kStopSignals) {
    if (!each(signal)) return false;
  }
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
    if (!each(signal)) return false;
  }
  return true;
}

}  // namespace

bool catchAll() {
  struct sigaction action {};
  action.sa_handler = noteStop;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a read or a write that waits is broken off, so the run
  // notices the signal at once.
  action.sa_flags = 0;
  sigset_t stops;
  sigemptyset(&stops);
  eachStopSignal([&](int signal) { return sigaddset(&stops, signal) == 0; });
  sigset_t before;
  if (sigprocmask(SIG_BLOCK, &stops, &before) != 0) return false;
  const bool caught =
      eachStopSignal([&](int signal) { return catchUnlessIgnored(signal, action); });
  if (sigprocmask(SIG_SETMASK, &before, nullptr) != 0 || !caught) return false;
  // Past a file-size limit the write fails with its own error, which the
  // run reports and undoes like any failed write, rather than the process
  // being killed halfway through it.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  if (sigaction(SIGXFSZ, &ignore, nullptr) != 0) return false;
  // The system tells a lease holder of a break with SIGIO, whose default
  // would end the run; the run asks the lease itself where it matters.
  return sigaction(SIGIO, &ignore, nullptr) == 0;
}

int pending() { return first; }

}  // namespace runtime::stop_signals
