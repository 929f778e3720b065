// The other way a run stops early: a stop signal (interrupt, quit, hang-up,
// terminate) arrived. Like a run-time error it is carried out of whatever
// the run was doing to the end of the run, which undoes the work in hand
// and restores the terminal, but it reports nothing: the run ends with the
// status 128 + the signal's number.
#pragma once

namespace runtime {

struct StopRequest {
  int signal;
};

}  // namespace runtime
