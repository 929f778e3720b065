// Runs the built binary under strace, so that single system calls on the
// log and its backup can be made to fail, or the process killed at them.
#pragma once

#include <string>
#include <vector>

namespace faults {

struct TracedRun {
  bool killed = false;    // ended by SIGKILL
  int exitCode = -1;      // when it exited
  std::string output;     // standard output
  std::string trace;      // strace's log of the calls on the two files and their directory
  std::string directory;  // the real path of the directory the run was in
};

// Whether strace is on the machine and may trace a child here (ptrace can be
// forbidden in containers). When not, `why` says so.
bool straceUsable(std::string& why);

// Runs praven with `arguments` in `directory` (stdin from /dev/null), tracing
// file and descriptor calls on "quolex.log", "quolex.bak" and the directory
// itself only (its open, its syncs, the calls made relative to it), with each
// of `injections` passed as `-e inject=...`. An injection's count runs over
// the traced calls alone.
TracedRun runTraced(const std::string& directory, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& injections);

}  // namespace faults
