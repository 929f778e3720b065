#include "faults/fault_check.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "faults/trace_log.h"
#include "support/outcome_judge.h"
#include "support/temp_dir.h"

namespace faults {
namespace {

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
  if (isOneOf(call.name, {"close", "newfstatat", "fstat", "statx"}) &&
      call.file == kUnnamedNewLog && !later([](const TracedCall& c) {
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
  testing_support::EndState end{after.path, {}, run.killed, run.exitCode, run.output};
  if (after.log) end.files["quolex.log"] = *after.log;
  if (after.backup) end.files["quolex.bak"] = *after.backup;
  for (const auto& [name, bytes] : after.privateFiles) end.files[name] = bytes;
  for (const auto& other : after.others) end.files[other] = "";
  const testing_support::Expectation expected{
      {s.original}, s.exitCode == 0 ? s.trimmed : s.original, s.exitCode, s.output, s.nameMayLapse};
  const testing_support::Verdict verdict = testing_support::judge(expected, end);
  std::vector<std::string> faults = verdict.faults;
  const std::vector<TracedCall> calls = parseTrace(run.trace, run.directory);
  if (run.killed) {
    // A new log made without a name is named only once complete: a kill
    // before that leaves nothing of it.
    const bool madeUnnamed = std::any_of(calls.begin(), calls.end(), [](const TracedCall& c) {
      return c.name == "openat" && has(c, "O_TMPFILE") && !c.failed && !c.unfinished;
    });
    const bool named = std::any_of(calls.begin(), calls.end(), [](const TracedCall& c) {
      return c.name == "linkat" && c.file == kUnnamedNewLog && succeeded(c);
    });
    if (madeUnnamed && !named && !after.privateFiles.empty())
      faults.push_back("killed run left a file under a private name before the new log was named");
    return faults;
  }

  // Beyond the end state: a private file may be left only where its own
  // removal was the call that failed, and a failure may pass without a
  // report only where the run could rightly go on.
  const int failed = injectedFailure(calls, s);
  if (!verdict.strayPrivateFiles.empty() && !wasPrivateRemoval(calls, failed))
    faults.push_back("left the new log under its private name " +
                     verdict.strayPrivateFiles.front());
  if (run.exitCode == 0 && failed >= 0 && !mayPassUnnoticed(calls, failed))
    faults.push_back("a failed call went unnoticed: " + calls[size_t(failed)].line);
  // The pass prints its header once both files are open: a failure before
  // the first read of the log that stops the run is reported before it.
  const testing_support::StoppedOutput out = testing_support::readStoppedOutput(run.output);
  const auto firstRead = std::find_if(calls.begin(), calls.end(), [](const TracedCall& c) {
    return c.file == "quolex.log" && c.name == "read";
  });
  const bool stoppedByIt = run.exitCode != 0 && run.exitCode != s.exitCode;
  if (stoppedByIt && out.wellFormed && failed >= 0 && failed < firstRead - calls.begin() &&
      out.firstReport != 0)
    faults.push_back("run that failed before reading the log printed before its report: " +
                     run.output);
  return faults;
}

}  // namespace faults
