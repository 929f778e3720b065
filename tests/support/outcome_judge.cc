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

// One judgement of what a run left: its steps fill in the verdict.
class Judgement {
 public:
  Judgement(const Expectation& expected, const EndState& end)
      : expected_(expected),
        end_(end),
        log_(file("quolex.log")),
        backup_(file("quolex.bak")),
        whole_(isOneOf(log_, expected.wholeLogs)),
        trimmed_(log_ == expected.trim) {}

  Verdict made() {
    if (end_.killed) {
      judgeKilled();
    } else if (end_.exitCode == 0) {
      judgeExitZero();
    } else if (stoppedBySignal()) {
      judgeSignalStop();
    } else {
      Claims claims;
      if (readStop(claims)) {
        judgeOutcomeOfStop(claims);
        judgeLeftBesideAStop(claims);
      }
    }
    return verdict_;
  }

 private:
  void fault(const std::string& what) { verdict_.faults.push_back(what + describe(end_)); }

  [[nodiscard]] std::optional<std::string> file(const std::string& name) const {
    const auto found = end_.files.find(name);
    if (found == end_.files.end()) return std::nullopt;
    return found->second;
  }

  // At every moment the log's name holds a whole log: the old one or the
  // complete trim.
  void judgeKilled() {
    if (whole_) {
      verdict_.outcome = Outcome::kUndone;
    } else if (trimmed_) {
      verdict_.outcome = Outcome::kTrimmed;
    } else if (expected_.namesMayLapse && !log_ && isOneOf(backup_, expected_.wholeLogs)) {
      verdict_.outcome = Outcome::kLapsed;
    } else {
      fault("killed run left neither the whole log nor the complete trim under the log's name");
    }
  }

  void judgeExitZero() {
    if (expected_.exitCode != 0) fault("run that must stop with an error ended with exit 0");
    if (!trimmed_) fault("run ended with exit 0 but the trim is not in place");
    for (const auto& [name, bytes] : end_.files) {
      if (name == "quolex.log") continue;
      if (isPrivateName(name)) {
        verdict_.strayPrivateFiles.push_back(name);
      } else {
        fault("run ended with exit 0 but left " + name);
      }
    }
    if (expected_.output && end_.output != *expected_.output)
      fault("run ended with exit 0 but printed " + end_.output);
    if (verdict_.faults.empty()) verdict_.outcome = Outcome::kTrimmed;
  }

  // A stop by a signal has no report.
  [[nodiscard]] bool stoppedBySignal() const {
    constexpr int kSignalBase = 128;
    return end_.exitCode > kSignalBase && end_.output.find(" at address ") == std::string::npos;
  }

  // The log's name holds the whole log, with nothing beside it, or, for a
  // stop that came after the exchange, the trim, the old log gone.
  void judgeSignalStop() {
    if (whole_) {
      verdict_.outcome = Outcome::kUndone;
    } else if (trimmed_) {
      verdict_.outcome = Outcome::kTrimmed;
    } else {
      fault("a stop by a signal left neither the whole log nor the trim under the log's name");
    }
    for (const auto& [name, bytes] : end_.files) {
      if (name == "quolex.log") continue;
      if (isPrivateName(name) && verdict_.outcome != Outcome::kBroken) {
        verdict_.strayPrivateFiles.push_back(name);
      } else {
        fault("a stop by a signal left " + name);
      }
    }
  }

  // The output is what a good run prints up to the stop, then the report
  // (one more for each file whose closing failed as well), then the lines
  // that say more of the cause or of where the files are: read into
  // `claims`, each checked against the files; false where the output is
  // not of that form.
  bool readStop(Claims& claims) {
    const StoppedOutput out = readStoppedOutput(end_.output);
    if (!out.wellFormed) {
      fault("stopped run did not end its output with its reports and notes: " + end_.output);
      return false;
    }
    if (expected_.output) {
      const size_t first = out.firstReport;
      if (first > expected_.output->size() ||
          expected_.output->compare(0, first, end_.output, 0, first) != 0)
        fault("stopped run printed more than the header before its report: " + end_.output);
    }
    if (out.numbers.front() != end_.exitCode)
      fault("exit code is not the first reported error's number: " + end_.output);
    for (const std::string& note : out.notes) {
      if (!readNote(note, end_.directory, claims))
        fault("stopped run printed an unknown line: " + note);
    }
    for (const std::string& name : claims.wholeIn) {
      if (!isOneOf(file(name), expected_.wholeLogs))
        fault("a line says the whole log is in " + name + ", which does not hold it");
    }
    for (const std::string& name : claims.named) {
      if (!file(name)) fault("a line names " + name + ", which is not there");
    }
    return true;
  }

  void judgeOutcomeOfStop(const Claims& claims) {
    const bool wholeNamed = !claims.wholeIn.empty();
    if (whole_) {
      verdict_.outcome = wholeNamed ? Outcome::kBothStand : Outcome::kUndone;
    } else if (wholeNamed) {
      verdict_.outcome = Outcome::kBothStand;
    } else if (trimmed_ && (claims.oldLogGone || claims.namesUnsynced)) {
      // The old log is gone, and a line says the trim stands.
      verdict_.outcome = Outcome::kTrimmed;
    } else if (trimmed_) {
      fault("the trim stands after a stop, with no line that says so or where the old log is");
    } else {
      fault(
          "stopped run left neither the whole log under its name nor a line that says where it "
          "is");
    }
    if (claims.oldLogGone) {
      for (const auto& [name, bytes] : end_.files) {
        if (isOneOf(bytes, expected_.wholeLogs))
          fault("a line says the old log is gone, but " + name + " holds it");
      }
    }
  }

  // A file under the backup name makes every later run refuse: it may stay
  // only where a line names it.
  void judgeLeftBesideAStop(const Claims& claims) {
    const auto namedByALine = [&](const std::string& name) {
      return std::find(claims.named.begin(), claims.named.end(), name) != claims.named.end();
    };
    if (backup_ && !namedByALine("quolex.bak")) fault("left a file under the backup name");
    for (const auto& [name, bytes] : end_.files) {
      if (name == "quolex.log" || name == "quolex.bak" || namedByALine(name)) continue;
      if (isPrivateName(name) && verdict_.outcome == Outcome::kUndone) {
        verdict_.strayPrivateFiles.push_back(name);
      } else {
        fault("left " + name + ", which no line names");
      }
    }
  }

  const Expectation& expected_;
  const EndState& end_;
  Verdict verdict_;
  std::optional<std::string> log_;
  std::optional<std::string> backup_;
  bool whole_;
  bool trimmed_;
};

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
  return Judgement(expected, end).made();
}

}  // namespace testing_support
