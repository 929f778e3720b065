#include "stop_signals.h"

#include <csignal>

namespace runtime::stop_signals {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};

volatile std::sig_atomic_t first = 0;

// Async-signal-safe: it only notes the signal. The run looks at the note
// between blocks and when a call comes back broken off.
extern "C" void noteStop(int signal) {
  if (first == 0) first = signal;
}

}  // namespace

bool catchAll() {
  struct sigaction action {};
  action.sa_handler = noteStop;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a read or a write that waits is broken off, so the run
  // notices the signal at once.
  action.sa_flags = 0;
  for (int signal : kStopSignals) {
    // A signal ignored from the start (nohup, a background job) stays
    // ignored, as whoever started the run asked.
    struct sigaction previous {};
    if (sigaction(signal, nullptr, &previous) != 0) return false;
    if (previous.sa_handler == SIG_IGN) continue;
    if (sigaction(signal, &action, nullptr) != 0) return false;
  }
  return true;
}

int pending() { return first; }

}  // namespace runtime::stop_signals
