// The calls that strace logged: which call, on which file, with what result,
// and whether the failure was one we injected.
#pragma once

#include <string>
#include <vector>

namespace faults {

struct TracedCall {
  std::string name;       // e.g. "write"
  std::string file;       // "quolex.log" or "quolex.bak" for a descriptor or path on one; else ""
  std::string line;       // the whole logged line, for messages
  bool failed = false;    // returned -1
  bool injected = false;  // the failure or signal was injected
};

// One entry per logged call, in order; strace's notes about signals and
// exits are left out.
std::vector<TracedCall> parseTrace(const std::string& trace);

}  // namespace faults
