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

// Whether a call after `calls[at]` is one that `pick` picks.
template <typename Pick>
bool anyLater(const std::vector<TracedCall>& calls, int at, Pick pick) {
  return std::any_of(calls.begin() + at + 1, calls.end(), pick);
}

// A hint, a path for messages, and the file system's kind (a failed probe
// takes it for one the kernel runs, which only decides whether attributes
// are asked for) may fail without a word; so may a retried call (EINTR).
bool onlyAdvises(const TracedCall& call) {
  return has(call, "EINTR") || isOneOf(call.name, {"sync_file_range", "readlink", "fstatfs"});
}

// A lease refused where leases do not apply (EINVAL, EACCES) at the first
// one, a lease held back for a moment (EAGAIN: asked for again), a lease
// let go, and the watch over the held lease (the lease then goes at once
// and the commit checks the whole copied part); any other lease failure
// must refuse the run.
bool leaseCallMayFail(const std::vector<TracedCall>& calls, int at) {
  const TracedCall& call = calls[size_t(at)];
  if (call.name != "fcntl") return false;
  if (has(call, "F_SETLEASE")) {
    const bool granted = std::any_of(calls.begin(), calls.begin() + at, [](const TracedCall& c) {
      return c.name == "fcntl" && has(c, "F_SETLEASE") && !has(c, "F_UNLCK") && succeeded(c);
    });
    if (has(call, "EAGAIN") || has(call, "F_UNLCK")) return true;
    if (!granted && (has(call, "EINVAL") || has(call, "EACCES"))) return true;
  }
  return has(call, "F_GETLEASE") || has(call, "F_SETSIG");
}

// The facts of a descriptor just made for a channel, which only tune its
// buffer.
bool factsOfAFreshChannel(const std::vector<TracedCall>& calls, int at) {
  const TracedCall& call = calls[size_t(at)];
  if (!isOneOf(call.name, {"newfstatat", "fstat", "statx"}) || !has(call, "AT_EMPTY_PATH"))
    return false;
  int before = at - 1;
  while (before >= 0 && calls[size_t(before)].name == "readlink") --before;
  return before >= 0 && calls[size_t(before)].name == "fcntl" &&
         has(calls[size_t(before)], "F_DUPFD") &&
         returnedDescriptor(calls[size_t(before)]) == descriptorOf(call);
}

// A call on a file that matters no more by then: a close once no name
// changes any more (the new log is durable by then, and the others were
// only read), the old log's facts once its removal succeeded (the
// removal's own word that it is gone stands), what is asked of the new
// log or done to it on the way out once it is deleted, and the same for a
// new log made without a name that is never linked to one (no match, an
// error before the commit), which goes with its last handle.
bool mattersNoMore(const std::vector<TracedCall>& calls, int at) {
  const TracedCall& call = calls[size_t(at)];
  if (call.name == "close" && !anyLater(calls, at, changesNames)) return true;
  const bool asks = isOneOf(call.name, {"close", "newfstatat", "fstat", "statx"});
  if (asks && call.name != "close" && has(call, "AT_EMPTY_PATH") &&
      std::any_of(calls.begin(), calls.begin() + at, [&](const TracedCall& c) {
        return isRemoval(c) && succeeded(c) && c.file == call.file;
      }))
    return true;
  if (asks && isPrivateName(call.file) && anyLater(calls, at, [](const TracedCall& c) {
        return isRemoval(c) && isPrivateName(c.file) && succeeded(c);
      }))
    return true;
  return asks && call.file == kUnnamedNewLog && !anyLater(calls, at, [](const TracedCall& c) {
           return c.name == "linkat" && c.file == kUnnamedNewLog && succeeded(c);
         });
}

// A change of names, or a step before one, that the file system refuses
// while another way takes over: an exchange or a rename without replacing
// that it does not offer (EINVAL, ENOSYS), the old log's move to the
// backup name when it is then deleted under its private name, a directory
// sync it does not offer (EINVAL), a directory that may be searched but
// not read (EACCES: it is held by a path handle), and a private name
// already taken (EEXIST: the next one is tried).
bool anotherWayTakesOver(const std::vector<TracedCall>& calls, int at) {
  const TracedCall& call = calls[size_t(at)];
  const bool unsupported = has(call, "EINVAL") || has(call, "ENOSYS");
  if (call.name == "renameat2" && unsupported) return true;
  if (call.name == "renameat2" && isPrivateName(call.file) && call.target == "quolex.bak" &&
      anyLater(calls, at, [](const TracedCall& c) {
        return isRemoval(c) && isPrivateName(c.file) && succeeded(c);
      }))
    return true;
  if (has(call, "EINVAL") && isDirectorySync(call)) return true;
  if (call.file == kDirectory && call.name == "openat" && has(call, "EACCES") &&
      anyLater(calls, at, [](const TracedCall& c) {
        return c.file == kDirectory && c.name == "openat" && !c.failed && has(c, "O_PATH");
      }))
    return true;
  return call.name == "openat" && isPrivateName(call.file) && has(call, "EEXIST");
}

// A step that is made again, or another way, after it failed: the new log
// made without a name (where that fails, it is made under its private name
// instead; where its link to one fails, the next name or the other way of
// linking it is tried), a move refused by a server that will not move a
// file that is open (EBUSY: made again once the old log is closed), and a
// link on a file system without hard links (EPERM: a look-up and a plain
// rename take over).
bool madeAgain(const std::vector<TracedCall>& calls, int at) {
  const TracedCall& call = calls[size_t(at)];
  if (call.name == "openat" && has(call, "O_TMPFILE") &&
      anyLater(calls, at, [](const TracedCall& c) {
        return c.name == "openat" && isPrivateName(c.file) && has(c, "O_CREAT") && !c.failed;
      }))
    return true;
  if (call.name == "linkat" && call.file == kUnnamedNewLog &&
      anyLater(calls, at, [](const TracedCall& c) {
        return c.name == "linkat" && c.file == kUnnamedNewLog && succeeded(c);
      }))
    return true;
  if (changesNames(call) && has(call, "EBUSY") && anyLater(calls, at, [&](const TracedCall& c) {
        return c.name == call.name && c.file == call.file && c.target == call.target &&
               succeeded(c);
      }))
    return true;
  return isOneOf(call.name, {"link", "linkat"}) && has(call, "EPERM") &&
         anyLater(calls, at, [&](const TracedCall& c) {
           return isOneOf(c.name, {"rename", "renameat"}) && c.file == call.file &&
                  c.target == call.target && succeeded(c);
         });
}

// Whether the injected failure of `calls[at]` may leave a run that ends
// with exit 0: one of the cases above, or the removal of the private file
// where no match was found, which then stays.
bool mayPassUnnoticed(const std::vector<TracedCall>& calls, int at) {
  return onlyAdvises(calls[size_t(at)]) || leaseCallMayFail(calls, at) ||
         factsOfAFreshChannel(calls, at) || mattersNoMore(calls, at) ||
         anotherWayTakesOver(calls, at) || madeAgain(calls, at) || wasPrivateRemoval(calls, at);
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
