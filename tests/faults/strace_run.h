// Runs the built binary under strace, so that single system calls on the
// log, its backup and the new log can be made to fail, or the process
// killed at them.
#pragma once

#include <string>
#include <vector>

namespace faults {

struct TracedRun {
  bool killed = false;    // ended by SIGKILL
  int exitCode = -1;      // when it exited
  std::string output;     // standard output
  std::string trace;      // strace's log of every file and descriptor call
  std::string directory;  // the real path of the directory the run was in
};

// Whether strace is on the machine and may trace a child here (ptrace can be
// forbidden in containers). When not, `why` says so.
bool straceUsable(std::string& why);

// Runs praven with `arguments` in `directory` (stdin from /dev/null), tracing
// every file and descriptor call, with each of `injections` passed as
// `-e inject=...`. An injection's count runs over every call of its name,
// whatever file it is on: aimedAt() (trace_log.h) turns a count over the
// calls on the files into that.
TracedRun runTraced(const std::string& directory, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& injections);

}  // namespace faults
