// The calls that strace logged: which call, on which file, with what result,
// and whether the failure was one we injected.
#pragma once

#include <string>
#include <vector>

namespace faults {

// The name given to calls on the run's directory itself (its open, its
// sync, a descriptor on it).
inline constexpr const char* kDirectory = ".";

struct TracedCall {
  std::string name;       // e.g. "write"
  std::string file;       // "quolex.log", "quolex.bak", kDirectory, or "" for anything else
  std::string target;     // the second name of a rename or link; else ""
  std::string line;       // the whole logged line, for messages
  bool failed = false;    // returned -1
  bool injected = false;  // the failure or signal was injected
};

// One entry per logged call, in order; strace's notes about signals and
// exits are left out. `directory` is the real path of the run's directory.
std::vector<TracedCall> parseTrace(const std::string& trace, const std::string& directory);

}  // namespace faults
