// The signals that ask a run to stop (interrupt, quit, hang-up, terminate):
// caught by a handler that only notes the first one, so that the run can
// undo its work and restore the terminal before it ends.
#pragma once

namespace runtime::stop_signals {

// Installs the handler for each stop signal. False when the system refuses.
bool catchAll();

// The number of the first stop signal that arrived, or 0.
int pending();

}  // namespace runtime::stop_signals
