// What every fault run must leave behind. A run that fails leaves the log
// byte for byte as it was under its own name, no backup and no new log
// under its private name (that one stays only where its own removal was
// the call that failed), prints its report and exits with the error's
// number; only a failure of the last directory sync, once the old log is
// deleted, may leave the complete trim instead; and where names cannot be
// exchanged, a failure of the directory's sync after the two moves leaves
// the trim under the log's name and the whole log under the backup name,
// and says so, since moving names again before the moves are durable
// could lose the old log in a crash. A killed run leaves the
// whole log or the complete trim under the log's name; a backup and a
// private file may be left beside it.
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
