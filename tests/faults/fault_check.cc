#include "faults/fault_check.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>

#include "faults/report_form.h"
#include "faults/trace_log.h"

namespace faults {
namespace {

std::optional<std::string> readIfThere(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The run-time errors that a file fault can end in, by their text.
const std::map<std::string, int>& errorNumbers() {
  static const std::map<std::string, int> numbers = {
      {"Illegal function call", 5},   {"Overflow", 6},
      {"Out of memory", 7},           {"Out of string space", 14},
      {"Device timeout", 24},         {"Device fault", 25},
      {"Out of paper", 27},           {"Bad file name or number", 52},
      {"File not found", 53},         {"Bad file mode", 54},
      {"File already open", 55},      {"Device I/O error", 57},
      {"File already exists", 58},    {"Disk full", 61},
      {"Input past end of file", 62}, {"Bad file name", 64},
      {"Too many files", 67},         {"Device unavailable", 68},
      {"Permission denied", 70},      {"Disk not ready", 71},
      {"Disk-media error", 72},       {"Path/File access error", 75},
      {"Path not found", 76},
  };
  return numbers;
}

bool holdsOriginal(const std::optional<std::string>& file, const std::string& original) {
  return file && *file == original;
}

std::string describe(const std::optional<std::string>& file) {
  return file ? std::to_string(file->size()) + " bytes" : std::string("absent");
}

bool isOneOf(const std::string& name, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (name == n) return true;
  return false;
}

bool succeeded(const TracedCall& call) { return call.line.find(") = 0") != std::string::npos; }

// An injected failure that a run ending with exit 0 must not have let
// pass: every call that changes the files or their names, or reads the
// backup. A broken-off call that the platform retries, a directory sync
// that the file system does not offer (EINVAL), a no-replace rename it
// does not offer (EINVAL: the link and unlink take over), a directory that
// may not be read (EACCES: it is held by a path handle), a look-up of a
// file's facts and the advisory write-back hint may pass.
std::optional<std::string> ignoredFailure(const std::vector<TracedCall>& calls) {
  for (const TracedCall& call : calls) {
    if (!call.injected || !call.failed) continue;
    if (call.line.find("EINTR") != std::string::npos) continue;
    bool invalid = call.line.find("EINVAL") != std::string::npos;
    if (isOneOf(call.name, {"newfstatat", "fstat", "statx", "sync_file_range"})) continue;
    bool missing = call.line.find("ENOSYS") != std::string::npos;
    if ((invalid || missing) && call.name == "renameat2") continue;
    if (invalid && call.file == kDirectory && isOneOf(call.name, {"fsync", "fdatasync"})) continue;
    // A directory that may be searched but not read is held by a path
    // handle instead.
    if (call.file == kDirectory && call.name == "openat" &&
        call.line.find("EACCES") != std::string::npos &&
        std::any_of(calls.begin(), calls.end(), [](const TracedCall& c) {
          return c.file == kDirectory && c.name == "openat" && !c.failed &&
                 c.line.find("O_PATH") != std::string::npos;
        }))
      continue;
    return call.line;
  }
  return std::nullopt;
}

// Whether the log took the backup name: by a rename, or by a link and the
// unlink of the old name (by the link alone when `linkEnough`: a kill
// between the two leaves both names on the one file). Until then a stop
// must leave the log where it was and no backup.
bool movedAside(const std::vector<TracedCall>& calls, bool linkEnough = false) {
  bool linked = false;
  for (const TracedCall& call : calls) {
    if (call.file != "quolex.log" || !succeeded(call)) continue;
    if (isOneOf(call.name, {"renameat2", "rename", "renameat"}) && call.target == "quolex.bak")
      return true;
    if (isOneOf(call.name, {"link", "linkat"}) && call.target == "quolex.bak") {
      if (linkEnough) return true;
      linked = true;
    }
    if (linked && isOneOf(call.name, {"unlink", "unlinkat"})) return true;
  }
  return false;
}

// The injected failure of the rename that puts the backup back: the
// rename (or link) from the backup name to the log name, or, where links
// stand in for it, the unlink of the backup name after that link. The
// failures that the scenario injects into every run do not count. So does
// a failed look-up of either name just before that rename, once both files
// are closed, where the run gave up: without it the run cannot know that
// the names still hold its two files, and renames nothing.
std::optional<std::string> failedRenameBack(const std::vector<TracedCall>& calls,
                                            const Scenario& s) {
  int lastByName = -1;
  int lastClose = -1;
  for (int i = 0; i < static_cast<int>(calls.size()); ++i) {
    const TracedCall& call = calls[size_t(i)];
    if (call.file != "quolex.log" && call.file != "quolex.bak") continue;
    if (call.name == "close") lastClose = i;
    bool byName = call.line.find("AT_EMPTY_PATH") == std::string::npos &&
                  !isOneOf(call.name, {"close", "read", "write", "fsync", "fdatasync", "fcntl",
                                       "sync_file_range", "ftruncate", "fchmod", "fchown"});
    if (byName) lastByName = i;
  }
  if (lastByName > lastClose) {
    const TracedCall& call = calls[size_t(lastByName)];
    if (call.injected && call.failed && isOneOf(call.name, {"newfstatat", "statx"}))
      return call.line;
  }
  bool linkedBack = false;
  for (const TracedCall& call : calls) {
    bool always = false;
    for (const auto& fixed : s.alwaysInject)
      always = always || fixed.substr(0, fixed.find(':')) == call.name;
    bool back = call.file == "quolex.bak" && call.target == "quolex.log";
    if (back && isOneOf(call.name, {"link", "linkat"}) && succeeded(call)) linkedBack = true;
    if (!call.injected || !call.failed || always) continue;
    if (back && isOneOf(call.name, {"rename", "renameat", "renameat2", "link", "linkat"}))
      return call.line;
    if (linkedBack && call.file == "quolex.bak" && isOneOf(call.name, {"unlink", "unlinkat"}))
      return call.line;
  }
  return std::nullopt;
}

std::string injectedCall(const std::vector<TracedCall>& calls) {
  for (const TracedCall& call : calls)
    if (call.injected) return call.line;
  return "(none)";
}

}  // namespace

DirectoryState readDirectory(const std::string& directory) {
  DirectoryState state;
  state.path = std::filesystem::canonical(directory).string();
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    std::string name = entry.path().filename().string();
    if (name == "quolex.log") {
      state.log = readIfThere(entry.path());
    } else if (name == "quolex.bak") {
      state.backup = readIfThere(entry.path());
    } else {
      state.others.push_back(name);
    }
  }
  return state;
}

std::vector<std::string> checkRun(const Scenario& s, const TracedRun& run,
                                  const DirectoryState& after) {
  std::vector<std::string> faults;
  auto fault = [&](const std::string& what) {
    faults.push_back(what + " (log " + describe(after.log) + ", backup " + describe(after.backup) +
                     ", exit " + (run.killed ? "killed" : std::to_string(run.exitCode)) + ")");
  };
  for (const auto& other : after.others) fault("left a stray file " + other);
  const std::vector<TracedCall> calls = parseTrace(run.trace, run.directory);

  const bool asItWas = holdsOriginal(after.log, s.original) && !after.backup;
  const bool done = s.exitCode == 0 && after.log && *after.log == s.trimmed && !after.backup;

  if (run.killed) {
    bool whole = holdsOriginal(after.log, s.original) || holdsOriginal(after.backup, s.original);
    if (!whole && !done) fault("killed run lost the log");
    if (!movedAside(calls, true) && !asItWas)
      fault("run killed before the log took the backup name did not leave it as it was");
    return faults;
  }
  if (run.exitCode == 0) {
    if (s.exitCode != 0) fault("run that must stop with an error ended with exit 0");
    if (!done) fault("run ended with exit 0 but the trim is not in place");
    if (run.output != s.output) fault("run ended with exit 0 but printed " + run.output);
    if (auto line = ignoredFailure(calls)) fault("a failed call went unnoticed: " + *line);
    return faults;
  }

  // The output is what a good run prints up to the failure, then the report
  // (one more for each file whose closing failed as well), then, only where
  // the backup could not be put back, the line that says where the log is.
  std::string out = run.output;
  const std::string leftAsideLine =
      "The whole of " + after.path + "/quolex.log is in " + after.path + "/quolex.bak\r\n";
  const bool saysLeftAside =
      out.size() >= leftAsideLine.size() &&
      out.compare(out.size() - leftAsideLine.size(), leftAsideLine.size(), leftAsideLine) == 0;
  if (saysLeftAside) out.resize(out.size() - leftAsideLine.size());

  if (saysLeftAside) {
    if (!holdsOriginal(after.backup, s.original))
      fault("run said the whole log is in the backup, but it is not");
    if (!failedRenameBack(calls, s))
      fault("run left the log aside though the rename back did not fail; injected: " +
            injectedCall(calls));
  } else if (!asItWas && !done) {
    fault(after.backup ? "failed run left the log aside without saying so"
                       : "failed run did not leave the log as it was");
  }
  if (!movedAside(calls) && !asItWas)
    fault("run that stopped before the log took the backup name did not leave it as it was");

  std::vector<int> numbers;
  size_t first = std::string::npos;
  size_t end = 0;
  for (size_t at = out.find("\r\n"); at != std::string::npos; at = out.find("\r\n", at + 1)) {
    if (auto report = reportAt(out, at)) {
      first = at;
      for (end = at; (report = reportAt(out, end)); end = report->end) {
        auto found = errorNumbers().find(report->text);
        numbers.push_back(found == errorNumbers().end() ? -1 : found->second);
      }
      break;
    }
  }
  if (first == std::string::npos || end != out.size()) {
    fault("failed run did not end its output with a report: " + run.output);
    return faults;
  }
  if (first > s.output.size() || s.output.compare(0, first, out, 0, first) != 0)
    fault("failed run printed more than the header before its report: " + run.output);
  // A refused move aside is reported where the backup is opened, before the
  // header.
  if (!movedAside(calls) && first != 0)
    fault("run that could not move the log aside printed before its report: " + run.output);
  if (numbers.front() != run.exitCode)
    fault("exit code is not the first reported error's number: " + run.output);
  return faults;
}

}  // namespace faults
