#include "stop_signals.h"

#include <csignal>
#include <ctime>

namespace runtime::stop_signals {
namespace {

// Every signal whose default action ends the process and that a handler
// may catch, but for the two below and the real-time ones, whose range is
// the C library's to set and which are watched otherwise (below).
constexpr int kStopSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
                                SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPWR,  SIGSTKFLT};

volatile std::sig_atomic_t first = 0;

// The real-time signals are not caught but blocked, with one call for all
// of them where a handler would take one call each: those that were not
// blocked already when the run started. One that comes stays pending, and
// the run asks the system for it where it looks for a stop.
sigset_t watched;
bool watching = false;

// When the pending signals were last asked for. A stop is looked for
// between blocks, far more often than a person or a script sends one; the
// question goes to the system at most every 5 ms, the clock itself
// being read without a system call.
struct timespec lastLook {};
constexpr long kLookNanoseconds = 5000000;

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

// Each stop signal that is caught in turn, while `each` gives true.
template <typename Each>
bool eachCaughtSignal(Each each) {
  for (int signal : kStopSignals) {
    if (!each(signal)) return false;
  }
  return true;
}

// True once 5 ms have passed since the last question, or when the
// clock cannot be read.
bool timeToLook() {
  struct timespec now {};
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return true;
  const long long since = (static_cast<long long>(now.tv_sec) - lastLook.tv_sec) * 1000000000LL +
                          (now.tv_nsec - lastLook.tv_nsec);
  if (lastLook.tv_sec != 0 && since >= 0 && since < kLookNanoseconds) return false;
  lastLook = now;
  return true;
}

// The first watched real-time signal that is pending, or 0. One that was
// ignored when the run started is what whoever started it asked for: it is
// let through, and so discarded, now and from then on.
int pendingRealTime() {
  sigset_t arrived;
  if (sigpending(&arrived) != 0) return 0;
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
    if (sigismember(&watched, signal) != 1 || sigismember(&arrived, signal) != 1) continue;
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
      sigset_t one;
      sigemptyset(&one);
      sigaddset(&one, signal);
      sigdelset(&watched, signal);
      (void)sigprocmask(SIG_UNBLOCK, &one, nullptr);
      continue;
    }
    return signal;
  }
  return 0;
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
  eachCaughtSignal([&](int signal) { return sigaddset(&stops, signal) == 0; });
  sigset_t blocked = stops;
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&blocked, signal);
  sigset_t before;
  if (sigprocmask(SIG_BLOCK, &blocked, &before) != 0) return false;
  const bool caught =
      eachCaughtSignal([&](int signal) { return catchUnlessIgnored(signal, action); });
  // The real-time signals stay blocked; those blocked from the start are
  // not the run's to watch, as a handler would never have seen them either.
  sigemptyset(&watched);
  sigset_t after = before;
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
    if (sigismember(&before, signal) != 1) sigaddset(&watched, signal);
    sigaddset(&after, signal);
  }
  if (sigprocmask(SIG_SETMASK, &after, nullptr) != 0 || !caught) return false;
  watching = true;
  // Past a file-size limit the write fails with its own error, which the
  // run reports and undoes like any failed write, rather than the process
  // being killed halfway through it.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // (SIGIO, by which the system tells a lease holder of a break, is the
  // lease watch's to catch: posix_leases.)
  return sigaction(SIGXFSZ, &ignore, nullptr) == 0;
}

int pending() {
  if (first == 0 && watching && timeToLook()) {
    if (const int signal = pendingRealTime()) first = signal;
  }
  return first;
}

}  // namespace runtime::stop_signals
