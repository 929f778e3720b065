// The one judge of how a run of the pass left the log's directory, shared by
// the fault runs of the real binary and the crash-state runs on the system
// in memory. It decides from what the directory holds and what the report
// says, never from the calls the run made: a run ends with 0 only with the
// exact trim and nothing beside it; a run that stops says so with its
// error's number, and the whole log is under its own name or in a file that
// a line of the report names; the trim stands with the old log gone only
// where a line says so; no file is left under the backup name that no line
// accounts for, since every later run would refuse on it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// What the run left.
struct EndState {
  std::string directory;                     // the directory's path, as the report names it
  std::map<std::string, std::string> files;  // each name in it, with its bytes
  bool killed = false;                       // ended by SIGKILL: no report, no tidying up
  int exitCode = 0;
  std::string output;  // standard output
};

// What the run was given and what a run that goes through leaves.
struct Expectation {
  // The log as it was: more than one where another process may have added
  // lines during the run.
  std::vector<std::string> wholeLogs;
  std::string trim;                   // the complete trim; the log itself where nothing is dropped
  int exitCode = 0;                   // of a run that goes through
  std::optional<std::string> output;  // what such a run prints, where it is known
  // Names that can only be moved one at a time: a kill between the moves
  // leaves the whole log under the backup name alone.
  bool namesMayLapse = false;
};

enum class Outcome {
  kUndone,     // the whole log under its name
  kTrimmed,    // the trim under the log's name, the old log gone
  kBothStand,  // the log's name holds the trim or another file, the whole log is where a line says
  kLapsed,     // killed between two moves: the whole log under the backup name alone
  kBroken,     // none of these
};

struct Verdict {
  Outcome outcome = Outcome::kBroken;
  std::vector<std::string> faults;  // empty when the run behaved
  // Private files beside a whole log or the trim that no line names:
  // harmless to the log, but left only where their own removal failed,
  // which the caller knows.
  std::vector<std::string> strayPrivateFiles;
};

Verdict judge(const Expectation& expected, const EndState& end);

// The lines a stopped run printed after its reports, and how they began.
struct StoppedOutput {
  size_t firstReport = std::string::npos;  // where the first report begins
  std::vector<int> numbers;                // of each report, -1 for an unknown text
  std::vector<std::string> notes;          // the lines after the reports
  bool wellFormed = false;                 // whole lines to the end
};

StoppedOutput readStoppedOutput(const std::string& output);

// Whether `name` is one the new log is made under before it takes the
// log's: ".quolex.log.new", then ".quolex.log.new1" and so on.
bool isPrivateName(const std::string& name);

}  // namespace testing_support
