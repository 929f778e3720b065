#include "faults/fault_check.h"

#include <filesystem>
#include <fstream>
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

// A failed write-out or sync of the new log that the run let pass: the trim
// would look done while its bytes may not be on disk.
std::optional<std::string> ignoredWriteFailure(const std::string& trace) {
  for (const TracedCall& call : parseTrace(trace)) {
    if (!call.injected || !call.failed || call.file != "quolex.log") continue;
    if (call.line.find("EINTR") != std::string::npos) continue;  // retried, as it should be
    if (call.name == "write" || call.name == "pwrite64" || call.name == "writev" ||
        call.name == "fsync" || call.name == "fdatasync" || call.name == "ftruncate" ||
        call.name == "close")
      return call.line;
  }
  return std::nullopt;
}

// Whether the log took the backup name: by a rename, or by a link and the
// unlink of the old name. Until then a stop must leave the log where it
// was and no backup.
bool movedAside(const std::string& trace) {
  bool linked = false;
  for (const TracedCall& call : parseTrace(trace)) {
    if (call.file != "quolex.log" || call.failed) continue;
    if (call.name == "renameat2" || call.name == "rename" || call.name == "renameat") return true;
    if (call.name == "link" || call.name == "linkat") linked = true;
    if (linked && (call.name == "unlink" || call.name == "unlinkat")) return true;
  }
  return false;
}

}  // namespace

DirectoryState readDirectory(const std::string& directory) {
  DirectoryState state;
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

  bool whole = holdsOriginal(after.log, s.original) || holdsOriginal(after.backup, s.original);
  bool done = s.exitCode == 0 && after.log && *after.log == s.trimmed && !after.backup;

  if (run.killed) {
    if (!whole && !done) fault("killed run lost the log");
    return faults;
  }
  if (run.exitCode == 0) {
    if (s.exitCode != 0) fault("run that must stop with an error ended with exit 0");
    if (!done) fault("run ended with exit 0 but the trim is not in place");
    if (run.output != s.output) fault("run ended with exit 0 but printed " + run.output);
    if (auto line = ignoredWriteFailure(run.trace)) fault("a failed call went unnoticed: " + *line);
    return faults;
  }

  if (!whole) fault("failed run lost the log");
  if (!movedAside(run.trace) && (after.backup || !holdsOriginal(after.log, s.original)))
    fault("run that stopped before the log took the backup name did not leave it as it was");
  // The output is what a good run prints up to the failure, then the report
  // (a second report when closing the files fails as well).
  const std::string& out = run.output;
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
    fault("failed run did not end its output with a report: " + out);
    return faults;
  }
  if (first > s.output.size() || s.output.compare(0, first, out, 0, first) != 0)
    fault("failed run printed more than the header before its report: " + out);
  bool known = false;
  for (int number : numbers) known = known || number == run.exitCode;
  if (!known) fault("exit code is not the reported error's number: " + out);
  return faults;
}

}  // namespace faults
