// What every fault run must leave behind, as the shared judge of outcomes
// decides it from the directory and the report (see support/outcome_judge.h):
// a failed run leaves the whole log under its name, or says where it is;
// the trim stands with the old log gone only where a line says so; nothing
// is left under the backup name that no line names; a killed run leaves
// the whole log or the complete trim under the log's name. On top of that,
// from the trace: a private file is left only where its own removal was
// the call that failed, and a failure passes without a report only where
// the run could rightly go on.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "faults/fault_scenario.h"
#include "faults/strace_run.h"

namespace faults {

// The files (and anything else) in the run's directory afterwards.
struct DirectoryState {
  std::string path;                                 // its real path
  std::optional<std::string> log;                   // "quolex.log"
  std::optional<std::string> backup;                // "quolex.bak"
  std::map<std::string, std::string> privateFiles;  // ".quolex.log.new" and the like
  std::vector<std::string> others;                  // any other entry
};

DirectoryState readDirectory(const std::string& directory);

// The faults found in one run; empty when it behaved.
std::vector<std::string> checkRun(const Scenario& scenario, const TracedRun& run,
                                  const DirectoryState& after);

}  // namespace faults
