// The signals that would end the process: caught by a handler that only
// notes the first one, so that the run can undo its work and restore the
// terminal before it ends, as a stop asked for. Two are not stops: a
// file-size limit makes the write fail instead (SIGXFSZ is ignored), and
// SIGIO only tells of a lease being broken, which the run looks at itself.
#pragma once

namespace runtime::stop_signals {

// Installs the handler for each stop signal. False when the system refuses.
bool catchAll();

// The number of the first stop signal that arrived, or 0.
int pending();

}  // namespace runtime::stop_signals
