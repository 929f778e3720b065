// The signals that would end the process: caught by a handler that only
// notes the first one, or, for the real-time ones, blocked and looked for
// where the run looks for a stop, so that the run can undo its work and
// restore the terminal before it ends, as a stop asked for. Two are not stops: a
// file-size limit makes the write fail instead (SIGXFSZ is ignored), and
// SIGIO only tells of a lease being broken, which the run looks at itself.
#pragma once

namespace runtime::stop_signals {

// Installs the handler for each stop signal and blocks the real-time ones.
// False when the system refuses.
bool catchAll();

// The number of the first stop signal that arrived, or 0. A real-time one
// is seen up to 5 ms late, and does not break off a call that
// waits.
int pending();

}  // namespace runtime::stop_signals
