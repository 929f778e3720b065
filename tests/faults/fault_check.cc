#include "faults/fault_check.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "faults/trace_log.h"
#include "support/report_form.h"
#include "support/temp_dir.h"

namespace faults {
namespace {

std::string describe(const std::optional<std::string>& file) {
  return file ? std::to_string(file->size()) + " bytes" : std::string("absent");
}

bool isRemoval(const TracedCall& call) { return isOneOf(call.name, {"unlink", "unlinkat"}); }

bool changesNames(const TracedCall& call) {
  return isRemoval(call) ||
         isOneOf(call.name, {"rename", "renameat", "renameat2", "link", "linkat"});
}

bool isDirectorySync(const TracedCall& call) {
  return call.file == kDirectory && isOneOf(call.name, {"fsync", "fdatasync"});
}

// The first call that strace made fail, or -1; the failures that the
// scenario injects into every run do not count.
int injectedFailure(const std::vector<TracedCall>& calls, const Scenario& s) {
  for (size_t i = 0; i < calls.size(); ++i) {
    bool always = false;
    for (const auto& fixed : s.alwaysInject)
      always = always || fixed.substr(0, fixed.find(':')) == calls[i].name;
    if (calls[i].injected && calls[i].failed && !always) return static_cast<int>(i);
  }
  return -1;
}

// Whether the failure injected at `at` was the removal of the new log
// from its private name, where the run gave up or found no match: the
// unlink itself, or the look-up that makes sure the name still holds the
// run's own file, after which nothing removed it. Only then may a private
// file stay behind.
bool wasPrivateRemoval(const std::vector<TracedCall>& calls, int at) {
  if (at < 0) return false;
  const TracedCall& failed = calls[size_t(at)];
  if (!isPrivateName(failed.file)) return false;
  if (isRemoval(failed)) return true;
  // The look-up by name, not the facts of a descriptor (AT_EMPTY_PATH).
  if (!isOneOf(failed.name, {"newfstatat", "statx"}) || has(failed, "AT_EMPTY_PATH")) return false;
  return std::none_of(calls.begin() + at + 1, calls.end(), [](const TracedCall& c) {
    return isRemoval(c) && isPrivateName(c.file) && succeeded(c);
  });
}

bool isExchange(const TracedCall& call) {
  return call.name == "renameat2" && has(call, "RENAME_EXCHANGE") && succeeded(call);
}

// Whether the failure injected at `at` was the directory's last sync,
// after the old log was deleted: nothing can be put back then, and the
// trim stands. The old log is deleted under the backup name, or, where its
// rename to that failed, under the private name it took in the exchange;
// after an exchange taken back, those names hold the new one. Where no
// names were exchanged, it is deleted under the backup name.
bool wasLastSync(const std::vector<TracedCall>& calls, int at) {
  if (at < 0 || !isDirectorySync(calls[size_t(at)])) return false;
  bool deletedBefore = false;
  int exchanges = 0;
  for (int i = 0; i < at; ++i) {
    const TracedCall& c = calls[size_t(i)];
    exchanges += isExchange(c);
    if (!isRemoval(c) || !succeeded(c)) continue;
    const bool named = c.file == "quolex.bak" || (exchanges > 0 && isPrivateName(c.file));
    deletedBefore = deletedBefore || (named && (exchanges == 0 || exchanges % 2 == 1));
  }
  const bool changedAfter = std::any_of(calls.begin() + at + 1, calls.end(), changesNames);
  return deletedBefore && !changedAfter;
}

// Whether the failure injected at `at` was the directory's sync after both
// moves where the names cannot be exchanged: the new log under the log's
// name (renamed there, or linked and its private name removed), the old
// one under the backup name. Those moves may not have reached the disk, so
// no name moves again: both files stay, and the last line says where the
// whole log is.
bool wasSyncAfterTheMoves(const std::vector<TracedCall>& calls, int at) {
  if (at < 0 || !isDirectorySync(calls[size_t(at)])) return false;
  bool linked = false;
  bool placed = false;
  for (int i = 0; i < at; ++i) {
    const TracedCall& c = calls[size_t(i)];
    if (c.file == "quolex.bak" && isRemoval(c) && succeeded(c)) return false;  // the old log gone
    if (!isPrivateName(c.file) || !succeeded(c)) continue;
    const bool toLog = c.target == "quolex.log";
    if (toLog && isOneOf(c.name, {"link", "linkat"})) linked = true;
    if ((toLog && isOneOf(c.name, {"rename", "renameat", "renameat2"})) || (linked && isRemoval(c)))
      placed = true;
  }
  return placed;
}

// The descriptor a call is made on ("7" for "close(7</path>)"), or the
// one it returned ("= 7</path>"); empty when there is none.
std::string descriptorOf(const TracedCall& call) {
  const size_t open = call.line.find('(');
  const size_t end = call.line.find('<', open);
  if (open == std::string::npos || end == std::string::npos) return {};
  return call.line.substr(open + 1, end - open - 1);
}

std::string returnedDescriptor(const TracedCall& call) {
  const size_t result = call.line.rfind(") = ");
  if (result == std::string::npos) return {};
  const size_t end = call.line.find('<', result);
  return end == std::string::npos ? std::string() : call.line.substr(result + 4, end - result - 4);
}

// Whether the injected failure of `calls[at]` may leave a run that ends
// with exit 0: a call that is retried (EINTR) or only advises
// (sync_file_range); the look-up of the directory's path, which only
// messages need; the facts of a descriptor just made for a channel, which
// only tune its buffer; a close once no name changes any more (the new log
// is durable by then, and the others were only read); a lease, which guards only where the system
// grants one (a refusal means leases do not apply; a lease the system holds back for a moment is
// asked for again); an exchange or a rename without replacing that the file system does not offer
// (EINVAL, ENOSYS: the fallback takes over); the old log's move to the backup name, when it is then
// deleted under its private name; a move that is made again (EBUSY) or made another way (EPERM: no
// hard links); a directory sync the file system does not offer (EINVAL); a directory that may be
// searched but not read (EACCES: it is held by a path handle); a private name already taken
// (EEXIST: the next one is tried); and the removal of the private file where no match was found,
// which then stays.
bool mayPassUnnoticed(const std::vector<TracedCall>& calls, int at) {
  const TracedCall& call = calls[size_t(at)];
  const auto later = [&](auto pick) {
    return std::any_of(calls.begin() + at + 1, calls.end(), pick);
  };
  // A hint, a path for messages, and the file system's kind (a failed probe
  // takes it for one the kernel runs, which only decides whether attributes
  // are asked for) may fail without a word.
  if (has(call, "EINTR") || isOneOf(call.name, {"sync_file_range", "readlink", "fstatfs"}))
    return true;
  // A lease refused where leases do not apply (EINVAL, EACCES) at the first
  // one, a lease held back for a moment (EAGAIN: asked for again), a
  // lease let go, and the watch over the held lease (the lease then goes
  // at once and the commit checks the whole copied part); any other lease
  // failure must refuse the run.
  if (call.name == "fcntl" && has(call, "F_SETLEASE")) {
    const bool granted = std::any_of(calls.begin(), calls.begin() + at, [](const TracedCall& c) {
      return c.name == "fcntl" && has(c, "F_SETLEASE") && !has(c, "F_UNLCK") && succeeded(c);
    });
    if (has(call, "EAGAIN") || has(call, "F_UNLCK")) return true;
    if (!granted && (has(call, "EINVAL") || has(call, "EACCES"))) return true;
  }
  if (call.name == "fcntl" && (has(call, "F_GETLEASE") || has(call, "F_SETSIG"))) return true;
  if (isOneOf(call.name, {"newfstatat", "fstat", "statx"}) && has(call, "AT_EMPTY_PATH")) {
    int before = at - 1;
    while (before >= 0 && calls[size_t(before)].name == "readlink") --before;
    if (before >= 0 && calls[size_t(before)].name == "fcntl" &&
        has(calls[size_t(before)], "F_DUPFD") &&
        returnedDescriptor(calls[size_t(before)]) == descriptorOf(call))
      return true;
  }
  if (call.name == "close" && !later(changesNames)) return true;
  // The old log's facts once its removal succeeded: the removal's own word
  // that it is gone stands.
  if (isOneOf(call.name, {"newfstatat", "fstat", "statx"}) && has(call, "AT_EMPTY_PATH") &&
      std::any_of(calls.begin(), calls.begin() + at, [&](const TracedCall& c) {
        return isRemoval(c) && succeeded(c) && c.file == call.file;
      }))
    return true;
  // What is asked of the new log or done to it on the way out matters no
  // more once the file is deleted.
  if (isOneOf(call.name, {"close", "newfstatat", "fstat", "statx"}) && isPrivateName(call.file) &&
      later([](const TracedCall& c) {
        return isRemoval(c) && isPrivateName(c.file) && succeeded(c);
      }))
    return true;
  // Nor, for a new log made without a name that is never linked to one
  // (no match, an error before the commit), which goes with its last
  // handle.
  if (isOneOf(call.name, {"close", "newfstatat", "fstat"}) && call.file == kUnnamedNewLog &&
      !later([](const TracedCall& c) {
        return c.name == "linkat" && c.file == kUnnamedNewLog && succeeded(c);
      }))
    return true;
  const bool unsupported = has(call, "EINVAL") || has(call, "ENOSYS");
  if (call.name == "renameat2" && unsupported) return true;
  if (call.name == "renameat2" && isPrivateName(call.file) && call.target == "quolex.bak" &&
      later([](const TracedCall& c) {
        return isRemoval(c) && isPrivateName(c.file) && succeeded(c);
      }))
    return true;
  if (has(call, "EINVAL") && isDirectorySync(call)) return true;
  if (call.file == kDirectory && call.name == "openat" && has(call, "EACCES") &&
      later([](const TracedCall& c) {
        return c.file == kDirectory && c.name == "openat" && !c.failed && has(c, "O_PATH");
      }))
    return true;
  if (call.name == "openat" && isPrivateName(call.file) && has(call, "EEXIST")) return true;
  // The new log made without a name: where that fails, it is made under
  // its private name instead; where its link to one fails, the next name or
  // the other way of linking it is tried.
  if (call.name == "openat" && has(call, "O_TMPFILE") && later([](const TracedCall& c) {
        return c.name == "openat" && isPrivateName(c.file) && has(c, "O_CREAT") && !c.failed;
      }))
    return true;
  if (call.name == "linkat" && call.file == kUnnamedNewLog && later([](const TracedCall& c) {
        return c.name == "linkat" && c.file == kUnnamedNewLog && succeeded(c);
      }))
    return true;
  // A server that will not move a file that is open (EBUSY): the move is
  // made again once the old log is closed.
  if (changesNames(call) && has(call, "EBUSY") && later([&](const TracedCall& c) {
        return c.name == call.name && c.file == call.file && c.target == call.target &&
               succeeded(c);
      }))
    return true;
  // A file system without hard links (EPERM): a look-up and a plain
  // rename take over.
  if (isOneOf(call.name, {"link", "linkat"}) && has(call, "EPERM") &&
      later([&](const TracedCall& c) {
        return isOneOf(c.name, {"rename", "renameat"}) && c.file == call.file &&
               c.target == call.target && succeeded(c);
      }))
    return true;
  return wasPrivateRemoval(calls, at);
}

// The lines that a failed run printed after its reports: what it knows of
// the cause, or where the log is.
struct FailedOutput {
  size_t firstReport = std::string::npos;  // where the first report begins
  std::vector<int> numbers;                // of each report, -1 for an unknown text
  std::vector<std::string> notes;          // the lines after the reports
  bool wellFormed = false;                 // whole lines to the end
};

FailedOutput readFailedOutput(const std::string& out) {
  FailedOutput read;
  size_t end = 0;
  for (size_t at = out.find("\r\n"); at != std::string::npos; at = out.find("\r\n", at + 1)) {
    if (auto report = testing_support::reportAt(out, at)) {
      read.firstReport = at;
      for (end = at; (report = testing_support::reportAt(out, end)); end = report->end) {
        read.numbers.push_back(testing_support::numberOfMessage(report->text).value_or(-1));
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

// Whether `note` is one of the lines a stop may add: who holds the log
// open for writing, or where the whole log is.
bool isKnownNote(const std::string& note, const std::string& directory) {
  const std::string log = directory + "/quolex.log";
  const std::string writer = " has " + log + " open for writing";
  if (note.size() > writer.size() && note.ends_with(writer) &&
      (note.starts_with("Another process") || note.starts_with("Process ")))
    return true;
  const std::string known[] = {
      "Another process holds a lease on " + log,
      "The system refused a lease on " + log +
          ", so the run cannot tell whether it is being written",
      log + " was changed by another process during the run",
      log + " was cut short by another process during the run",
      "What another process added to " + log +
          " during the run cannot be taken over as whole lines",
      "Another run is working in " + directory,
      "The trimmed log is in " + log + "; the old one is gone",
      "The names in " + directory +
          " are as the directory shows them now; after a crash they may be as before the run",
  };
  if (std::find(std::begin(known), std::end(known), note) != std::end(known)) return true;
  if (note.starts_with("Another process has " + directory + "/.quolex.log.new") &&
      note.ends_with(" open for writing"))
    return true;
  if (note.starts_with("Every private name from " + directory + "/.quolex.log.new")) return true;
  if (note.starts_with("What " + log + " held as the names were exchanged is now " + directory))
    return true;
  return note.starts_with("The whole of " + log + " is in " + directory + "/");
}

}  // namespace

DirectoryState readDirectory(const std::string& directory) {
  DirectoryState state;
  state.path = std::filesystem::canonical(directory).string();
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    std::string name = entry.path().filename().string();
    if (name == "quolex.log") {
      state.log = testing_support::readIfThere(entry.path().string());
    } else if (name == "quolex.bak") {
      state.backup = testing_support::readIfThere(entry.path().string());
    } else if (isPrivateName(name)) {
      state.privateFiles[name] =
          testing_support::readIfThere(entry.path().string()).value_or(std::string());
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
    std::string files = "log " + describe(after.log) + ", backup " + describe(after.backup);
    for (const auto& [name, bytes] : after.privateFiles)
      files += ", " + name + " " + std::to_string(bytes.size()) + " bytes";
    faults.push_back(what + " (" + files + ", exit " +
                     (run.killed ? "killed" : std::to_string(run.exitCode)) + ")");
  };
  for (const auto& other : after.others) fault("left a stray file " + other);
  const std::vector<TracedCall> calls = parseTrace(run.trace, run.directory);

  const bool whole = after.log == s.original;
  const bool trimmed = s.exitCode == 0 && after.log == s.trimmed;

  if (run.killed) {
    // The point of the exchange: the log's name holds a whole log at
    // every moment.
    const bool lapsed = s.nameMayLapse && !after.log && after.backup == s.original;
    if (!whole && !trimmed && !lapsed)
      fault("killed run left neither the whole log nor the complete trim under the log's name");
    // A new log made without a name is named only once complete: a kill
    // before that leaves nothing of it.
    const bool madeUnnamed = std::any_of(calls.begin(), calls.end(), [](const TracedCall& c) {
      return c.name == "openat" && has(c, "O_TMPFILE") && !c.failed && !c.unfinished;
    });
    const bool named = std::any_of(calls.begin(), calls.end(), [](const TracedCall& c) {
      return c.name == "linkat" && c.file == kUnnamedNewLog && succeeded(c);
    });
    if (madeUnnamed && !named && !after.privateFiles.empty())
      fault("killed run left a file under a private name before the new log was named");
    return faults;
  }

  const int failed = injectedFailure(calls, s);
  if (!after.privateFiles.empty() && !wasPrivateRemoval(calls, failed))
    fault("left the new log under its private name");
  const std::string leftAside =
      "The whole of " + after.path + "/quolex.log is in " + after.path + "/quolex.bak\r\n";
  if (s.nameMayLapse && run.exitCode != 0 && wasSyncAfterTheMoves(calls, failed)) {
    if (!trimmed || after.backup != s.original || !run.output.ends_with(leftAside))
      fault(
          "the sync after the moves failed, but the trim and the whole log under the backup "
          "name, with the line that says so, are not what it left: " +
          run.output);
    return faults;
  }
  if (after.backup) fault("left a file under the backup name");

  if (run.exitCode == 0) {
    if (s.exitCode != 0) fault("run that must stop with an error ended with exit 0");
    if (!trimmed) fault("run ended with exit 0 but the trim is not in place");
    if (run.output != s.output) fault("run ended with exit 0 but printed " + run.output);
    if (failed >= 0 && !mayPassUnnoticed(calls, failed))
      fault("a failed call went unnoticed: " + calls[size_t(failed)].line);
    return faults;
  }

  if (!whole && !(trimmed && wasLastSync(calls, failed)))
    fault("failed run did not leave the log as it was");

  // The output is what a good run prints up to the failure, then the report
  // (one more for each file whose closing failed as well), then any line
  // that says more of the cause.
  const FailedOutput out = readFailedOutput(run.output);
  if (!out.wellFormed) {
    fault("failed run did not end its output with its reports and notes: " + run.output);
    return faults;
  }
  const size_t first = out.firstReport;
  if (first > s.output.size() || s.output.compare(0, first, run.output, 0, first) != 0)
    fault("failed run printed more than the header before its report: " + run.output);
  // The pass prints its header once both files are open: a failure before
  // the first read of the log that stops the run is reported before it.
  const auto firstRead = std::find_if(calls.begin(), calls.end(), [](const TracedCall& c) {
    return c.file == "quolex.log" && c.name == "read";
  });
  const bool stoppedByIt = run.exitCode != s.exitCode;
  if (stoppedByIt && failed >= 0 && failed < firstRead - calls.begin() && first != 0)
    fault("run that failed before reading the log printed before its report: " + run.output);
  if (out.numbers.front() != run.exitCode)
    fault("exit code is not the first reported error's number: " + run.output);
  for (const std::string& note : out.notes)
    if (!isKnownNote(note, after.path)) fault("failed run printed an unknown line: " + note);
  return faults;
}

}  // namespace faults
