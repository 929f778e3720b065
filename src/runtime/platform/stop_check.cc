/*
 * Turns the pending signal's number, zero meaning none, into a thrown StopRequest.
 */
#include "stop_check.h"

#include "processes.h"
#include "runtime/errors/stop_request.h"

namespace runtime {

void stopIfAsked() {
  if (const int signal = processes().pendingStop()) throw StopRequest{signal};
}

}  // namespace runtime
