// The check for a stop signal at the run's own points: where a stop still
// leaves everything as it was (before a block is read or written, before a
// file is removed, before a commit), a signal that has arrived is carried
// out of whatever the run was doing as a StopRequest (see
// runtime/errors/stop_request.h). Anywhere else a signal only breaks off
// a wait; it never ends a call halfway through.
#pragma once

namespace runtime {

// Throws StopRequest with the first stop signal that has arrived (as
// processes().pendingStop() tells it); returns when none has.
void stopIfAsked();

}  // namespace runtime
