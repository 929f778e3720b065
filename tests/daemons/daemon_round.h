// One round of the trim beside a writer: a fresh two-run log in a
// directory under `base`, the writer started and fed, the real binary run
// with the writer's setting once its lines land, the writer fed a little
// longer and stopped; then every numbered line is looked for in whatever
// the directory holds (the log, and any file left beside it).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "daemons/writer_setups.h"

namespace testing_support {

struct RoundResult {
  std::string skipped;            // why the writer could not be started, or empty
  int exitCode = -1;              // the run's
  std::string output;             // the run's report
  bool trimmed = false;           // the log's own lines are the exact trim
  long written = 0;               // the writer's lines (its highest found, when it ended unasked)
  long lost = 0;                  // of those, not in any file of the directory
  long doubled = 0;               // there more than once
  long reordered = 0;             // in the log, after a higher one
  int leaseBreakTime = -1;        // fs.lease-break-time during the round, in seconds
  double stallMs = -1;            // the longest writer stall, -1 when it cannot be measured
  std::vector<std::string> left;  // names beside the log after the round
  pid_t daemon = -1;              // the daemon's process, where there is one
  FeedReport feed;
};

// Enough for the run to take a while, with the writer at work throughout.
inline constexpr size_t kRoundLogBytes = 16 * 1024 * 1024;

// `logBytes`: about the size of the log before the trim, which keeps half;
// `binary`: the praven to run, the build's own when null.
RoundResult runRound(const WriterEntry& entry, const std::string& base, int linesPerSecond,
                     size_t logBytes = kRoundLogBytes, const char* binary = nullptr);

// A syslog daemon that has nothing to write while the run waits for its
// reopen: fed until its lines land, then no more; the run is given
// `waitSetting` (PRAVEN_REOPEN_WAIT=...) beside the writer's setting.
// Once the run is over the daemon is handed one line more, which counts
// among those written: it must reach the log by the daemon's own open.
// `trimmed` then says whether the log's own lines are the exact trim,
// whatever the exit.
RoundResult runIdleRound(const WriterEntry& entry, const std::string& base,
                         const std::string& waitSetting, size_t logBytes = kRoundLogBytes);

}  // namespace testing_support
