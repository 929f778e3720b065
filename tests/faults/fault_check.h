// What every fault run must leave behind: the log's lines whole under one of
// its two names, or the finished trim; a report and a non-zero exit code for
// a run that failed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "faults/fault_scenario.h"
#include "faults/strace_run.h"

namespace faults {

// The two files (and anything else) in the run's directory afterwards.
struct DirectoryState {
  std::optional<std::string> log;     // "quolex.log"
  std::optional<std::string> backup;  // "quolex.bak"
  std::vector<std::string> others;    // any other entry
};

DirectoryState readDirectory(const std::string& directory);

// The faults found in one run; empty when it behaved.
std::vector<std::string> checkRun(const Scenario& scenario, const TracedRun& run,
                                  const DirectoryState& after);

}  // namespace faults
