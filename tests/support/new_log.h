// Where a run's new log can be looked at while the run writes it: under
// its private name, or, where the run made it without a name (O_TMPFILE),
// through the run's descriptor under /proc, which stat() follows to the
// file. Opening it there would break the run's lease; tests only look.
#pragma once

#include <sys/types.h>

#include <string>

namespace testing_support {

// The path of the new log of the run in `directory`, or empty while there
// is none. `run` names the run's process; 0 looks through every process.
std::string newLogPath(const std::string& directory, pid_t run = 0);

// Whether the run made its new log without a name: a descriptor of the
// run's that is open on an unnamed file in `directory`.
bool newLogIsUnnamed(const std::string& directory, pid_t run = 0);

}  // namespace testing_support
