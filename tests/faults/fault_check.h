// What every fault run must leave behind. A run that fails leaves the log
// byte for byte as it was under its own name and no backup, prints its
// report and exits with the error's number; only a failed rename back may
// leave both files, and then says which one holds the whole log. A killed
// run leaves the whole log under one of the two names, or the finished trim.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "faults/fault_scenario.h"
#include "faults/strace_run.h"

namespace faults {

// The two files (and anything else) in the run's directory afterwards.
struct DirectoryState {
  std::string path;                   // its real path
  std::optional<std::string> log;     // "quolex.log"
  std::optional<std::string> backup;  // "quolex.bak"
  std::vector<std::string> others;    // any other entry
};

DirectoryState readDirectory(const std::string& directory);

// The faults found in one run; empty when it behaved.
std::vector<std::string> checkRun(const Scenario& scenario, const TracedRun& run,
                                  const DirectoryState& after);

}  // namespace faults
