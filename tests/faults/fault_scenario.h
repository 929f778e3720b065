// The logs that the fault runs trim, and what a run that succeeds leaves.
//
// Each log is a few hundred kilobytes, so that the pass reads and writes it
// in several pieces and a fault can strike in the middle of the copy.
#pragma once

#include <chrono>
#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

namespace faults {

enum class ScenarioKind {
  kTrim,          // the usual pass: the log keeps its last 30 days
  kNoMatch,       // no run on the cutoff date: the log is put back as it was
  kEmpty,         // an empty log: an empty new log, the backup deleted
  kNoExchange,    // a trim on a file system that cannot exchange two names in one step
  kLinkFallback,  // a trim on one whose rename takes no flags at all: links and unlinks
  kShortField,    // a marker cut short before the first match: error 5, the log put back
  kEndMarkTail,   // a byte 26 in the kept part: it and every byte after it copied unchanged
  kCaughtUp,      // lines that come after the end the copy met: taken over at the commit
};

// Every kind, for the runs that take each in turn.
inline constexpr ScenarioKind kScenarioKinds[] = {
    ScenarioKind::kTrim,        ScenarioKind::kNoMatch,      ScenarioKind::kEmpty,
    ScenarioKind::kNoExchange,  ScenarioKind::kLinkFallback, ScenarioKind::kShortField,
    ScenarioKind::kEndMarkTail, ScenarioKind::kCaughtUp};
static_assert(std::size(kScenarioKinds) == static_cast<size_t>(ScenarioKind::kCaughtUp) + 1);

struct Scenario {
  std::string name;
  std::string original;                   // the log before the run
  std::string trimmed;                    // "quolex.log" after a run that ends with exit 0
  std::string output;                     // standard output of a run that succeeds
  int exitCode = 0;                       // exit code of a good run (a failed one leaves the
                                          // log as it was)
  std::vector<std::string> arguments;     // the command line
  std::vector<std::string> alwaysInject;  // injections in every run of the scenario
  // Where the names cannot be exchanged, the old log takes the backup name
  // before the new one takes the log's: for a moment no file has that name,
  // and a kill then leaves the whole log under the backup name alone.
  bool nameMayLapse = false;
};

Scenario makeScenario(ScenarioKind kind, std::chrono::sys_days today);
const char* scenarioName(ScenarioKind kind);

}  // namespace faults
