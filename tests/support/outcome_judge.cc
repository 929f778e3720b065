#include "support/outcome_judge.h"

#include <algorithm>
#include <iterator>

#include "support/report_form.h"

namespace testing_support {
namespace {

std::string describe(const EndState& end) {
  std::string files;
  for (const auto& [name, bytes] : end.files)
    files += (files.empty() ? "" : ", ") + name + " " + std::to_string(bytes.size()) + " bytes";
  if (files.empty()) files = "nothing";
  return " (" + files + "; " + (end.killed ? "killed" : "exit " + std::to_string(end.exitCode)) +
         ")";
}

// What the report's lines say of the files, where they say it.
struct Claims {
  std::vector<std::string> wholeIn;  // names that a line says hold the whole log
  std::vector<std::string> named;    // every name a line gives in the directory
  bool oldLogGone = false;           // a line says the trim stands and the old log is gone
  bool namesUnsynced = false;        // a line says the names may not have reached the disk
};

// The name in the directory that `text` begins with, if it begins with one.
std::optional<std::string> leafAt(const std::string& text, const std::string& directory) {
  const std::string prefix = directory + "/";
  if (!text.starts_with(prefix)) return std::nullopt;
  std::string leaf = text.substr(prefix.size());
  if (leaf.empty() || leaf.find('/') != std::string::npos) return std::nullopt;
  return leaf;
}

// Reads one line of the report into `claims`; false for a line that is
// none of those a stop may add.
bool readNote(const std::string& note, const std::string& directory, Claims& claims) {
  const std::string log = directory + "/quolex.log";
  const std::string writer = " has " + log + " open for writing";
  if (note.size() > writer.size() && note.ends_with(writer) &&
      (note.starts_with("Another process") || note.starts_with("Process ")))
    return true;
  const std::string fixed[] = {
      "Another process holds a lease on " + log,
      "The system refused a lease on " + log +
          ", so the run cannot tell whether it is being written",
      log + " was changed by another process during the run",
      log + " was cut short by another process during the run",
      "Lines written to " + log +
          " while the run took it over are all kept; their order may differ",
  };
  if (std::find(std::begin(fixed), std::end(fixed), note) != std::end(fixed)) return true;
  // Its holder named after it, where the process table shows one.
  const std::string anotherRun = "Another run is working in " + directory;
  if (note == anotherRun ||
      (note.starts_with(anotherRun + ": process ") && note.ends_with(" holds its lock"))) {
    return true;
  }
  if (note == "The trimmed log is in " + log + "; the old one is gone") {
    claims.oldLogGone = true;
    return true;
  }
  if (note == "The names in " + directory +
                  " are as the directory shows them now; after a crash they may be as before the "
                  "run") {
    claims.namesUnsynced = true;
    return true;
  }
  const std::string writerAtPrivate = "Another process has ";
  if (note.starts_with(writerAtPrivate) && note.ends_with(" open for writing")) {
    const std::string path =
        note.substr(writerAtPrivate.size(), note.size() - writerAtPrivate.size() - 17);
    const std::optional<std::string> leaf = leafAt(path, directory);
    return leaf && isPrivateName(*leaf);
  }
  if (note.starts_with("Every private name from " + directory + "/.quolex.log.new")) return true;
  const std::string heldNow = "What " + log + " held as the names were exchanged is now ";
  if (note.starts_with(heldNow)) {
    const std::optional<std::string> leaf = leafAt(note.substr(heldNow.size()), directory);
    if (leaf) claims.named.push_back(*leaf);
    return leaf.has_value();
  }
  // The new log kept beside the whole one, for a process that reached it
  // as the names went back.
  const std::string reached = "A process that opened " + log + " as the names went back writes to ";
  if (note.starts_with(reached) && note.ends_with(", after the trim")) {
    const std::optional<std::string> leaf =
        leafAt(note.substr(reached.size(), note.size() - reached.size() - 16), directory);
    if (leaf) claims.named.push_back(*leaf);
    return leaf.has_value();
  }
  const std::string wholeOf = "The whole of " + log + " is in ";
  if (note.starts_with(wholeOf)) {
    const std::optional<std::string> leaf = leafAt(note.substr(wholeOf.size()), directory);
    if (leaf) {
      claims.wholeIn.push_back(*leaf);
      claims.named.push_back(*leaf);
    }
    return leaf.has_value();
  }
  return false;
}

bool isOneOf(const std::optional<std::string>& bytes, const std::vector<std::string>& texts) {
  return bytes && std::find(texts.begin(), texts.end(), *bytes) != texts.end();
}

}  // namespace

bool isPrivateName(const std::string& name) { return name.rfind(".quolex.log.new", 0) == 0; }

StoppedOutput readStoppedOutput(const std::string& out) {
  StoppedOutput read;
  size_t end = 0;
  for (size_t at = out.find("\r\n"); at != std::string::npos; at = out.find("\r\n", at + 1)) {
    if (auto report = reportAt(out, at)) {
      read.firstReport = at;
      for (end = at; (report = reportAt(out, end)); end = report->end) {
        read.numbers.push_back(numberOfMessage(report->text).value_or(-1));
      }
      break;
    }
  }
  if (read.firstReport == std::string::npos) return read;
  while (end < out.size()) {
    const size_t lineEnd = out.find("\r\n", end);
    if (lineEnd == std::string::npos || lineEnd == end) return read;
    read.notes.push_back(out.substr(end, lineEnd - end));
    end = lineEnd + 2;
  }
  read.wellFormed = true;
  return read;
}

Verdict judge(const Expectation& expected, const EndState& end) {
  Verdict verdict;
  const auto fault = [&](const std::string& what) {
    verdict.faults.push_back(what + describe(end));
  };
  const auto file = [&](const std::string& name) -> std::optional<std::string> {
    const auto found = end.files.find(name);
    if (found == end.files.end()) return std::nullopt;
    return found->second;
  };
  const std::optional<std::string> log = file("quolex.log");
  const std::optional<std::string> backup = file("quolex.bak");
  const bool whole = isOneOf(log, expected.wholeLogs);
  const bool trimmed = log == expected.trim;

  if (end.killed) {
    // At every moment the log's name holds a whole log: the old one or
    // the complete trim.
    if (whole) {
      verdict.outcome = Outcome::kUndone;
    } else if (trimmed) {
      verdict.outcome = Outcome::kTrimmed;
    } else if (expected.namesMayLapse && !log && isOneOf(backup, expected.wholeLogs)) {
      verdict.outcome = Outcome::kLapsed;
    } else {
      fault("killed run left neither the whole log nor the complete trim under the log's name");
    }
    return verdict;
  }

  if (end.exitCode == 0) {
    if (expected.exitCode != 0) fault("run that must stop with an error ended with exit 0");
    if (!trimmed) fault("run ended with exit 0 but the trim is not in place");
    for (const auto& [name, bytes] : end.files) {
      if (name == "quolex.log") continue;
      if (isPrivateName(name)) {
        verdict.strayPrivateFiles.push_back(name);
      } else {
        fault("run ended with exit 0 but left " + name);
      }
    }
    if (expected.output && end.output != *expected.output)
      fault("run ended with exit 0 but printed " + end.output);
    if (verdict.faults.empty()) verdict.outcome = Outcome::kTrimmed;
    return verdict;
  }

  // A stop by a signal has no report: the log's name holds the whole log,
  // with nothing beside it, or, for a stop that came after the exchange,
  // the trim, the old log gone.
  constexpr int kSignalBase = 128;
  if (end.exitCode > kSignalBase && end.output.find(" at address ") == std::string::npos) {
    if (whole) {
      verdict.outcome = Outcome::kUndone;
    } else if (trimmed) {
      verdict.outcome = Outcome::kTrimmed;
    } else {
      fault("a stop by a signal left neither the whole log nor the trim under the log's name");
    }
    for (const auto& [name, bytes] : end.files) {
      if (name == "quolex.log") continue;
      if (isPrivateName(name) && verdict.outcome != Outcome::kBroken) {
        verdict.strayPrivateFiles.push_back(name);
      } else {
        fault("a stop by a signal left " + name);
      }
    }
    return verdict;
  }

  // The output is what a good run prints up to the stop, then the report
  // (one more for each file whose closing failed as well), then the lines
  // that say more of the cause or of where the files are.
  const StoppedOutput out = readStoppedOutput(end.output);
  if (!out.wellFormed) {
    fault("stopped run did not end its output with its reports and notes: " + end.output);
    return verdict;
  }
  if (expected.output) {
    const size_t first = out.firstReport;
    if (first > expected.output->size() ||
        expected.output->compare(0, first, end.output, 0, first) != 0)
      fault("stopped run printed more than the header before its report: " + end.output);
  }
  if (out.numbers.front() != end.exitCode)
    fault("exit code is not the first reported error's number: " + end.output);
  Claims claims;
  for (const std::string& note : out.notes) {
    if (!readNote(note, end.directory, claims))
      fault("stopped run printed an unknown line: " + note);
  }
  for (const std::string& name : claims.wholeIn) {
    if (!isOneOf(file(name), expected.wholeLogs))
      fault("a line says the whole log is in " + name + ", which does not hold it");
  }
  for (const std::string& name : claims.named) {
    if (!file(name)) fault("a line names " + name + ", which is not there");
  }
  const bool wholeNamed = !claims.wholeIn.empty();

  if (whole) {
    verdict.outcome = wholeNamed ? Outcome::kBothStand : Outcome::kUndone;
  } else if (wholeNamed) {
    verdict.outcome = Outcome::kBothStand;
  } else if (trimmed && (claims.oldLogGone || claims.namesUnsynced)) {
    // The old log is gone, and a line says the trim stands.
    verdict.outcome = Outcome::kTrimmed;
  } else if (trimmed) {
    fault("the trim stands after a stop, with no line that says so or where the old log is");
  } else {
    fault("stopped run left neither the whole log under its name nor a line that says where it is");
  }
  if (claims.oldLogGone) {
    for (const auto& [name, bytes] : end.files) {
      if (isOneOf(bytes, expected.wholeLogs))
        fault("a line says the old log is gone, but " + name + " holds it");
    }
  }
  // A file under the backup name makes every later run refuse: it may stay
  // only where a line names it.
  const auto namedByALine = [&](const std::string& name) {
    return std::find(claims.named.begin(), claims.named.end(), name) != claims.named.end();
  };
  if (backup && !namedByALine("quolex.bak")) fault("left a file under the backup name");
  for (const auto& [name, bytes] : end.files) {
    if (name == "quolex.log" || name == "quolex.bak" || namedByALine(name)) continue;
    if (isPrivateName(name) && verdict.outcome == Outcome::kUndone) {
      verdict.strayPrivateFiles.push_back(name);
    } else {
      fault("left " + name + ", which no line names");
    }
  }
  return verdict;
}

}  // namespace testing_support
