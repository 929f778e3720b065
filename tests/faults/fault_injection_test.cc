// Fails, one at a time, every system call that the pass makes on the log,
// its backup, the new log's private name and their directory, and kills the
// process at each of them. After a failure the log must be as it was under
// its own name, with nothing beside it (or the trim done); after a kill the
// log's name must hold the whole log or the complete trim.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "faults/fault_check.h"
#include "faults/fault_scenario.h"
#include "faults/strace_run.h"
#include "faults/trace_log.h"
#include "gtest/gtest.h"
#include "support/report_form.h"
#include "support/same_day.h"
#include "support/temp_dir.h"

namespace faults {
namespace {

using testing_support::TempDir;

struct Outcome {
  Scenario scenario;
  TracedRun run;
  DirectoryState after;
};

// One run of the scenario with `aimed` injections alone, counted over every
// call (strace's count), on one day.
Outcome runAimed(ScenarioKind kind, const std::vector<std::string>& aimed) {
  return testing_support::onOneDay([&](std::chrono::sys_days today) {
    Outcome outcome{makeScenario(kind, today), {}, {}};
    TempDir dir;
    testing_support::writeFile(dir.file("quolex.log"), outcome.scenario.original);
    outcome.run = runTraced(dir.path(), outcome.scenario.arguments, aimed);
    outcome.after = readDirectory(dir.path());
    return outcome;
  });
}

// The calls of a run of the scenario with its own injections (or with none
// at all: `bare`), by which an injection counted over the calls on the files
// is aimed. The calls before an injection strikes are those of the run
// without it, so each is made once for every scenario.
const std::vector<TracedCall>& referenceCalls(ScenarioKind kind, bool bare) {
  static std::recursive_mutex guard;
  static std::map<std::pair<ScenarioKind, bool>, std::vector<TracedCall>> made;
  std::lock_guard<std::recursive_mutex> lock(guard);
  auto found = made.find({kind, bare});
  if (found != made.end()) return found->second;
  std::vector<std::string> own;
  if (!bare) {
    const Scenario s =
        makeScenario(kind, std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()));
    for (const auto& fixed : s.alwaysInject)
      own.push_back(aimedAt(fixed, referenceCalls(kind, true)));
  }
  const Outcome o = runAimed(kind, own);
  return made[{kind, bare}] = parseTrace(o.run.trace, o.run.directory);
}

// One run of the scenario with `injections` on top of its own, each counted
// over the calls on the files.
Outcome runScenario(ScenarioKind kind, const std::vector<std::string>& injections) {
  std::vector<std::string> aimed;
  for (const auto& fixed :
       makeScenario(kind, std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()))
           .alwaysInject)
    aimed.push_back(aimedAt(fixed, referenceCalls(kind, true)));
  for (const auto& injection : injections)
    aimed.push_back(aimedAt(injection, referenceCalls(kind, false)));
  return runAimed(kind, aimed);
}

// The errors that each call can meet on a real system. A name stands for
// every traced call of it: openat for the directory's open, the log's and
// the new log's create, fsync for the new log's and the directory's, fcntl
// for the clearing of O_NONBLOCK, the duplicates and the leases.
const std::vector<std::string>& errorsFor(const std::string& call) {
  static const std::vector<std::string> rename = {"EACCES", "EIO",   "EROFS",  "ENOSPC",
                                                  "EPERM",  "EBUSY", "EDQUOT", "ENOENT"};
  // EINVAL: a directory on a file system that cannot sync one.
  static const std::vector<std::string> sync = {"EIO",   "ENOSPC", "EDQUOT",
                                                "EROFS", "EINVAL", "EINTR"};
  static const std::vector<std::string> link = {"EACCES", "EIO",    "EROFS",  "ENOSPC",
                                                "EPERM",  "EMLINK", "EDQUOT", "EEXIST"};
  static const std::vector<std::string> unlink = {"EACCES", "EIO", "EROFS", "EPERM", "EBUSY"};
  static const std::vector<std::string> stat = {"EIO", "EACCES", "EOVERFLOW", "ENOMEM"};
  static const std::vector<std::string> owner = {"EPERM", "EIO", "EROFS"};
  static const std::vector<std::string> read = {"EIO", "EINTR"};
  static const std::map<std::string, std::vector<std::string>> table = {
      // ELOOP: a link under the name, refused by O_NOFOLLOW; EEXIST: a name
      // taken before the exclusive create; EAGAIN: another process holds a
      // write lease on the file.
      {"openat",
       {"EACCES", "EIO", "ENOSPC", "EMFILE", "ENFILE", "EROFS", "EDQUOT", "ELOOP", "EEXIST",
        "EAGAIN", "EINTR"}},
      {"read", read},
      // The lines another process appended while the log was read.
      {"pread64", read},
      {"write", {"ENOSPC", "EIO", "EDQUOT", "EFBIG", "EINTR"}},
      {"close", {"EIO", "ENOSPC", "EDQUOT", "EINTR"}},
      {"ftruncate", {"EIO", "EPERM", "EFBIG", "EINTR"}},
      {"fsync", sync},
      {"fdatasync", sync},
      {"sync_file_range", {"EIO", "ENOSPC", "ENOMEM"}},
      // EAGAIN: a lease refused while another process has the file open
      // for writing; EINVAL: no leases on this file system; EACCES: a
      // runner who neither owns the file nor may lease it; EMFILE: no
      // descriptor left for a duplicate.
      // ENOMEM and ENOLCK: a lease the kernel cannot record (memory-cgroup
      // accounting of lease objects), which refuses the run.
      {"fcntl", {"EAGAIN", "EINVAL", "EACCES", "EPERM", "EMFILE", "ENOMEM", "ENOLCK"}},
      // EAGAIN: another run holds the directory's lock.
      {"flock", {"EAGAIN", "ENOLCK", "EINTR"}},
      // EINVAL and ENOSYS: no exchange, or no rename without replacing, on
      // this file system; the moves without them take over.
      {"renameat2",
       {"EACCES", "EIO", "EROFS", "ENOSPC", "EPERM", "EBUSY", "EDQUOT", "ENOENT", "EEXIST",
        "EINVAL", "ENOSYS"}},
      {"rename", rename},
      {"renameat", rename},
      {"link", link},
      {"linkat", link},
      {"unlink", unlink},
      {"unlinkat", unlink},
      {"newfstatat", stat},
      {"fstat", stat},
      {"statx", stat},
      {"fchmod", owner},
      {"fchown", owner},
      // The directory's path, for messages.
      {"readlink", {"EACCES", "EIO", "ENOENT", "ENOMEM"}},
  };
  static const std::vector<std::string> other = {"EIO"};
  auto found = table.find(call);
  return found == table.end() ? other : found->second;
}

// How often each call comes on the files in a good run.
std::map<std::string, int> callCounts(const TracedRun& run) {
  std::map<std::string, int> counts;
  for (const TracedCall& call : parseTrace(run.trace, run.directory)) ++counts[call.name];
  return counts;
}

// Every occurrence from the first to the last; for a call that comes very
// often (a small buffer), the first, the last and an even spread between.
std::vector<int> occurrences(int count) {
  constexpr int kAll = 24, kEnds = 8, kMiddle = 8;
  std::vector<int> picks;
  for (int n = 1; n <= count; ++n) {
    bool end = n <= kEnds || n > count - kEnds;
    bool spread = (n - kEnds) % std::max(1, (count - 2 * kEnds) / kMiddle) == 0;
    if (count <= kAll || end || spread) picks.push_back(n);
  }
  return picks;
}

struct Case {
  std::string injection;
  bool kill = false;
};

// Runs the cases on a few threads; returns the faults found, per case.
std::vector<std::vector<std::string>> runCases(ScenarioKind kind, const std::vector<Case>& cases) {
  std::vector<std::vector<std::string>> found(cases.size());
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t i; (i = next++) < cases.size();) {
      Outcome o = runScenario(kind, {cases[i].injection});
      found[i] = checkRun(o.scenario, o.run, o.after);
      bool hit = (!cases[i].kill || o.run.killed) &&
                 struckAsAimed(cases[i].injection, parseTrace(o.run.trace, o.run.directory));
      if (!hit) found[i].push_back("the injection never struck the call it was aimed at");
    }
  };
  unsigned threads = std::clamp(std::thread::hardware_concurrency() / 2, 2u, 8u);
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
  for (auto& t : pool) t.join();
  return found;
}

void report(const std::vector<Case>& cases, const std::vector<std::vector<std::string>>& found) {
  int shown = 0;
  for (size_t i = 0; i < cases.size(); ++i)
    for (const auto& fault : found[i])
      if (shown++ < 25) ADD_FAILURE() << cases[i].injection << ": " << fault;
}

class FaultRuns : public ::testing::TestWithParam<ScenarioKind> {
 protected:
  void SetUp() override {
    std::string why;
    if (!straceUsable(why)) GTEST_SKIP() << why;
    baseline_ = runScenario(GetParam(), {});
    ASSERT_TRUE(checkRun(baseline_.scenario, baseline_.run, baseline_.after).empty())
        << baseline_.run.output;
    ASSERT_EQ(baseline_.run.exitCode, baseline_.scenario.exitCode) << baseline_.run.output;
    if (baseline_.scenario.exitCode != 0) {
      // Stopped before the first match: the log is put back as it was.
      EXPECT_EQ(baseline_.after.log, baseline_.scenario.original);
      EXPECT_FALSE(baseline_.after.backup);
    }
  }

  // The calls to fail: all those of a good run, but those the scenario
  // already fails every time.
  [[nodiscard]] std::map<std::string, int> targets() const {
    auto counts = callCounts(baseline_.run);
    for (const auto& fixed : baseline_.scenario.alwaysInject)
      counts.erase(fixed.substr(0, fixed.find(':')));
    return counts;
  }

  Outcome baseline_;
};

TEST_P(FaultRuns, EveryCallFailingWithEveryFittingError) {
  std::vector<Case> cases;
  for (const auto& [call, count] : targets())
    for (const auto& error : errorsFor(call))
      for (int n : occurrences(count))
        // NOLINTNEXTLINE(performance-inefficient-string-concatenation): a case's name, as written
        cases.push_back({call + ":error=" + error + ":when=" + std::to_string(n)});
  ASSERT_FALSE(cases.empty());
  auto found = runCases(GetParam(), cases);
  report(cases, found);
  std::printf("[ figures  ] %s: %zu faults injected\n", scenarioName(GetParam()), cases.size());
}

TEST_P(FaultRuns, KilledAtEveryCall) {
  std::vector<Case> cases;
  for (const auto& [call, count] : targets())
    for (int n : occurrences(count))
      cases.push_back({call + ":signal=KILL:when=" + std::to_string(n), true});
  ASSERT_FALSE(cases.empty());
  auto found = runCases(GetParam(), cases);
  report(cases, found);
  std::printf("[ figures  ] %s: %zu kill points tried\n", scenarioName(GetParam()), cases.size());
}

INSTANTIATE_TEST_SUITE_P(Logs, FaultRuns, ::testing::ValuesIn(kScenarioKinds),
                         [](const auto& info) { return std::string(scenarioName(info.param)); });

// Single failures on the paths without an exchange, each on its own: the
// run stops with its error, and the log is where it was, with no backup and
// no new log beside it, not a backup that blocks every later run; only
// where the directory's sync after both moves fails do both files stay (no
// name moves again before the moves are durable), and the last line says
// where the whole log is.
TEST(FaultRegression, FailedFallbackMovesAreTakenBack) {
  std::string why;
  if (!straceUsable(why)) GTEST_SKIP() << why;
  const struct {
    const char* what;
    ScenarioKind kind;
    const char* injection;
    int exitCode;
    bool bothStay;
  } cases[] = {
      // The log's move to the backup name by a link and an unlink: the
      // unlink fails, the link is undone.
      {"the unlink of the log's name after its link", ScenarioKind::kLinkFallback,
       "unlinkat:error=EIO:when=1", 57, false},
      // Both moves done and durable, the old log is to go: its removal
      // fails, both moves are taken back.
      {"the removal of the old log", ScenarioKind::kNoExchange, "unlinkat:error=EIO:when=1", 57,
       false},
      {"the directory's sync after both moves", ScenarioKind::kNoExchange, "fsync:error=EIO:when=3",
       57, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = runScenario(c.kind, {c.injection});
    EXPECT_NE(o.run.trace.find("(INJECTED)"), std::string::npos);
    EXPECT_EQ(o.run.exitCode, c.exitCode) << o.run.output;
    const std::string leftAside =
        "The whole of " + o.after.path + "/quolex.log is in " + o.after.path + "/quolex.bak\r\n";
    if (c.bothStay) {
      EXPECT_TRUE(o.after.log == o.scenario.trimmed);
      EXPECT_TRUE(o.after.backup == o.scenario.original);
      EXPECT_TRUE(o.run.output.ends_with(leftAside)) << o.run.output;
    } else {
      EXPECT_TRUE(o.after.log == o.scenario.original);
      EXPECT_FALSE(o.after.backup);
    }
    EXPECT_TRUE(o.after.privateFiles.empty());
    const std::vector<std::string> faults = checkRun(o.scenario, o.run, o.after);
    EXPECT_TRUE(faults.empty()) << faults.front();
  }
}

// Positions in a good run's log of the first call that `pick` selects; -1
// when there is none.
int firstIndex(const std::vector<TracedCall>& calls,
               const std::function<bool(const TracedCall&)>& pick, int from = 0) {
  for (int i = std::max(from, 0); i < static_cast<int>(calls.size()); ++i)
    if (pick(calls[static_cast<size_t>(i)])) return i;
  return -1;
}

int lastIndex(const std::vector<TracedCall>& calls,
              const std::function<bool(const TracedCall&)>& pick) {
  for (int i = static_cast<int>(calls.size()) - 1; i >= 0; --i)
    if (pick(calls[static_cast<size_t>(i)])) return i;
  return -1;
}

bool isDirectorySync(const TracedCall& c) {
  return c.file == kDirectory && isOneOf(c.name, {"fsync", "fdatasync"}) && succeeded(c);
}

bool isWrite(const TracedCall& c) {
  return isOneOf(c.name, {"write", "pwrite64", "writev", "ftruncate"});
}

bool opensForWriting(const TracedCall& c) {
  return c.name == "openat" && (has(c, "O_WRONLY") || has(c, "O_RDWR"));
}

// A move of `from` to `to` that went through: a rename, or the link that
// gives the file its new name.
bool isMove(const TracedCall& c, const std::string& from, const std::string& to) {
  return c.file == from && c.target == to && succeeded(c) &&
         isOneOf(c.name, {"renameat2", "rename", "renameat", "link", "linkat"});
}

// Whether `c` makes the new log: without a name, or under a private name.
bool createsNewLog(const TracedCall& c) {
  return isPrivateName(c.file) && c.name == "openat" && !c.failed &&
         (has(c, "O_TMPFILE") || (has(c, "O_CREAT") && has(c, "O_EXCL")));
}

// Whether `c` gives the new log made without a name its private name.
bool namesUnnamed(const TracedCall& c) {
  return c.name == "linkat" && c.file == kUnnamedNewLog && succeeded(c);
}

// Where the steps of a commit come among the calls of a run (-1: never).
struct CommitSteps {
  int created = -1;        // the new log made
  bool unnamed = false;    // made without a name
  int named = -1;          // the new log made without a name given one
  int firstWrite = -1;     // the first write of the new log
  int lastChange = -1;     // its last write or change of owner or mode
  int synced = -1;         // its sync after that
  int stillLeased = -1;    // its lease looked at after the sync
  int exchanged = -1;      // the names exchanged
  int asideFirst = -1;     // the log moved to the backup name
  int placed = -1;         // the new log under the log's name
  int aside = -1;          // the old log under the backup name
  int asideSynced = -1;    // the directory synced after both moves
  int deleted = -1;        // the old log deleted
  int deletedSynced = -1;  // the directory synced after that
};

// The steps of the commit among `calls`; `exchanges` where the names are
// exchanged: the new log takes the log's name in that step, else the old
// log takes the backup name first.
CommitSteps commitStepsOf(const std::vector<TracedCall>& calls, bool exchanges) {
  CommitSteps steps;
  const auto onNew = [](const TracedCall& c) { return isPrivateName(c.file); };
  steps.created = firstIndex(calls, createsNewLog);
  steps.unnamed = steps.created >= 0 && has(calls[size_t(steps.created)], "O_TMPFILE");
  steps.named = firstIndex(calls, namesUnnamed);
  steps.firstWrite = firstIndex(calls, [&](const TracedCall& c) { return onNew(c) && isWrite(c); });
  steps.lastChange = lastIndex(calls, [&](const TracedCall& c) {
    return onNew(c) && (isWrite(c) || isOneOf(c.name, {"fchmod", "fchown"}));
  });
  steps.synced = firstIndex(
      calls,
      [&](const TracedCall& c) {
        return onNew(c) && isOneOf(c.name, {"fsync", "fdatasync"}) && succeeded(c);
      },
      steps.lastChange + 1);
  steps.stillLeased = firstIndex(
      calls, [&](const TracedCall& c) { return onNew(c) && has(c, "F_GETLEASE"); },
      steps.synced + 1);
  steps.exchanged = firstIndex(calls, [](const TracedCall& c) {
    return c.name == "renameat2" && has(c, "RENAME_EXCHANGE") && succeeded(c);
  });
  steps.asideFirst =
      firstIndex(calls, [](const TracedCall& c) { return isMove(c, "quolex.log", "quolex.bak"); });
  steps.placed = exchanges ? steps.exchanged : firstIndex(calls, [](const TracedCall& c) {
    return isPrivateName(c.file) && c.target == "quolex.log" && succeeded(c) &&
           isOneOf(c.name, {"renameat2", "rename", "renameat", "link", "linkat"});
  });
  steps.aside = exchanges ? firstIndex(calls,
                                       [](const TracedCall& c) {
                                         return isPrivateName(c.file) && c.target == "quolex.bak" &&
                                                succeeded(c);
                                       })
                          : steps.asideFirst;
  steps.asideSynced = firstIndex(calls, isDirectorySync, std::max(steps.aside, steps.placed) + 1);
  steps.deleted = firstIndex(calls, [](const TracedCall& c) {
    return c.file == "quolex.bak" && isOneOf(c.name, {"unlink", "unlinkat"}) && succeeded(c);
  });
  steps.deletedSynced = firstIndex(calls, isDirectorySync, steps.deleted + 1);
  return steps;
}

// The new log is complete, synced and still leased before it takes the
// log's name, and the old log is moved, synced, deleted and synced again
// in that order.
void expectDurableBeforeNamed(const CommitSteps& steps, bool exchanges, const std::string& trace) {
  ASSERT_GE(steps.created, 0) << trace;
  ASSERT_GE(steps.firstWrite, 0) << trace;
  EXPECT_LT(steps.created, steps.firstWrite) << trace;
  ASSERT_GE(steps.synced, 0) << "no sync of the new log after its last change\n" << trace;
  ASSERT_GE(steps.placed, 0) << "the new log never took the log's name\n" << trace;
  EXPECT_LT(steps.synced, steps.placed) << trace;
  ASSERT_GE(steps.stillLeased, 0) << "the new log's lease is not checked\n" << trace;
  EXPECT_LT(steps.stillLeased, steps.placed) << trace;
  if (steps.unnamed) {
    ASSERT_GE(steps.named, 0) << "the new log made without a name never took one\n" << trace;
    EXPECT_LT(steps.stillLeased, steps.named) << "the new log was named before it was complete\n"
                                              << trace;
    EXPECT_LT(steps.named, steps.placed) << trace;
  } else {
    EXPECT_LT(steps.named, 0) << trace;
  }
  if (exchanges) {
    EXPECT_LT(steps.asideFirst, 0) << "the log's name was freed though it could be exchanged\n"
                                   << trace;
  } else {
    EXPECT_LT(steps.exchanged, 0) << trace;
  }
  ASSERT_GE(steps.aside, 0) << "the old log never took the backup name\n" << trace;
  EXPECT_LT(exchanges ? steps.placed : steps.synced, steps.aside) << trace;
  ASSERT_GE(steps.asideSynced, 0) << "no sync of the directory after the moves\n" << trace;
  ASSERT_GE(steps.deleted, 0) << trace;
  EXPECT_LT(steps.asideSynced, steps.deleted)
      << "the old log went before its move reached the disk\n"
      << trace;
  ASSERT_GE(steps.deletedSynced, 0) << "no sync of the directory after the deletion\n" << trace;
}

// The order that keeps the log whole: the new log is made without a name
// (or, where the file system cannot, under its private name), written,
// given its mode and synced after the last of these, and it still holds
// its write lease (nobody else wrote it) before it takes a private name
// and then the log's; the names are exchanged in one step (or, where
// they cannot be, the old log takes the backup name first), the old log
// takes the backup name, that reaches the disk, and only then does the old
// log go, that too reaching the disk. The old log is never written to or
// opened for writing.
TEST(FaultOrder, NewLogIsDurableBeforeItTakesTheLogsName) {
  std::string why;
  if (!straceUsable(why)) GTEST_SKIP() << why;
  for (ScenarioKind kind : {ScenarioKind::kTrim, ScenarioKind::kEndMarkTail,
                            ScenarioKind::kNoExchange, ScenarioKind::kLinkFallback}) {
    SCOPED_TRACE(scenarioName(kind));
    Outcome o = runScenario(kind, {});
    ASSERT_EQ(o.run.exitCode, 0) << o.run.output;
    const auto calls = parseTrace(o.run.trace, o.run.directory);
    const bool exchanges = o.scenario.alwaysInject.empty();
    const CommitSteps steps = commitStepsOf(calls, exchanges);
    expectDurableBeforeNamed(steps, exchanges, o.run.trace);
    if (HasFatalFailure()) return;
    for (int i = 0; i < static_cast<int>(calls.size()); ++i) {
      const TracedCall& c = calls[size_t(i)];
      // Until the new log takes the log's name, a descriptor named
      // quolex.log is the old log's.
      const bool oldLog = c.file == "quolex.bak" || (c.file == "quolex.log" && i < steps.placed);
      EXPECT_FALSE(oldLog && (isWrite(c) || opensForWriting(c))) << c.line;
    }
  }
}

// With no run on the cutoff date, and when the run stops on an error, the
// log's name is never touched: the new log made without a name is never
// named (where it has a private name, that is removed once nothing is to be
// written to it), and no name is made durable that did not exist before.
TEST(FaultOrder, WithoutATrimTheLogsNameIsNeverTouched) {
  std::string why;
  if (!straceUsable(why)) GTEST_SKIP() << why;
  for (ScenarioKind kind : {ScenarioKind::kNoMatch, ScenarioKind::kShortField}) {
    SCOPED_TRACE(scenarioName(kind));
    Outcome o = runScenario(kind, {});
    ASSERT_EQ(o.run.exitCode, o.scenario.exitCode) << o.run.output;
    const auto calls = parseTrace(o.run.trace, o.run.directory);
    const int created = firstIndex(calls, createsNewLog);
    const int removed = firstIndex(calls, [](const TracedCall& c) {
      return isPrivateName(c.file) && isOneOf(c.name, {"unlink", "unlinkat"}) && succeeded(c);
    });
    ASSERT_GE(created, 0) << o.run.trace;
    if (has(calls[size_t(created)], "O_TMPFILE")) {
      EXPECT_LT(firstIndex(calls, namesUnnamed), 0) << "the new log was named\n" << o.run.trace;
    } else {
      ASSERT_GE(removed, 0) << "the new log is not removed\n" << o.run.trace;
      EXPECT_LT(created, removed) << o.run.trace;
    }
    for (const TracedCall& c : calls) {
      const bool named = c.file == "quolex.log" || c.file == "quolex.bak" ||
                         c.target == "quolex.log" || c.target == "quolex.bak";
      EXPECT_FALSE(named && isOneOf(c.name, {"renameat2", "rename", "renameat", "link", "linkat",
                                             "unlink", "unlinkat"}))
          << c.line;
      EXPECT_FALSE(c.file == "quolex.log" && (isWrite(c) || opensForWriting(c))) << c.line;
    }
    EXPECT_EQ(o.after.log, o.scenario.original);
    EXPECT_TRUE(o.after.privateFiles.empty());
  }
}

// Lines that come after the end the copy met are read where they are in
// the old log, under its read lease again (nobody writes it meanwhile),
// and written to the new log before it is synced and takes the log's name.
TEST(FaultOrder, LinesAfterTheCopysEndAreTakenOverUnderTheLease) {
  std::string why;
  if (!straceUsable(why)) GTEST_SKIP() << why;
  Outcome o = runScenario(ScenarioKind::kCaughtUp, {});
  ASSERT_EQ(o.run.exitCode, 0) << o.run.output;
  EXPECT_EQ(o.after.log, o.scenario.trimmed);
  const auto calls = parseTrace(o.run.trace, o.run.directory);
  const int leased = lastIndex(calls, [](const TracedCall& c) {
    return c.file == "quolex.log" && has(c, "F_SETLEASE, F_RDLCK") && has(c, ") = 0");
  });
  // The take-over's reads: those past the end the copy read to, 256 kB
  // (a read of the last line before it only looks for a torn line).
  const auto pastCopy = [](const TracedCall& c) {
    const size_t end = c.line.rfind(") = ");
    const size_t start = end == std::string::npos ? end : c.line.rfind(", ", end);
    return start != std::string::npos &&
           std::stoull(c.line.substr(start + 2, end - start - 2)) >= 256 * 1024;
  };
  const int firstRead = firstIndex(calls, [&](const TracedCall& c) {
    return c.file == "quolex.log" && c.name == "pread64" && pastCopy(c);
  });
  const int lastRead = lastIndex(
      calls, [](const TracedCall& c) { return c.file == "quolex.log" && c.name == "pread64"; });
  const int lastWrite =
      lastIndex(calls, [](const TracedCall& c) { return isPrivateName(c.file) && isWrite(c); });
  const int synced = firstIndex(
      calls,
      [](const TracedCall& c) {
        return isPrivateName(c.file) && isOneOf(c.name, {"fsync", "fdatasync"}) && succeeded(c);
      },
      lastWrite + 1);
  const int exchanged = firstIndex(calls, [](const TracedCall& c) {
    return c.name == "renameat2" && has(c, "RENAME_EXCHANGE") && succeeded(c);
  });
  ASSERT_GE(firstRead, 0) << "nothing was taken over\n" << o.run.trace;
  EXPECT_LT(leased, firstRead) << o.run.trace;
  EXPECT_LT(lastRead, lastWrite) << o.run.trace;
  ASSERT_GE(synced, 0) << o.run.trace;
  EXPECT_LT(synced, exchanged) << o.run.trace;
}

// The occurrence, from 1, among a good run's fcntl calls on the files, of
// the `nth` that `pick` selects; 0 when there is none.
int fcntlOccurrence(const Outcome& o, const std::function<bool(const TracedCall&)>& pick,
                    int nth = 1) {
  for (const TracedCall& c : parseTrace(o.run.trace, o.run.directory))
    if (c.name == "fcntl" && pick(c) && --nth == 0) return c.ordinal;
  return 0;
}

// Another process holding the log open for writing, as the lease calls
// see it: the system refuses the read lease (EAGAIN) however long the run
// waits, at the start or at the commit; or a process opens the new log
// before it is complete, which ends the run's write lease on it. Each time
// the run stops with 70, the log as it was under its name and nothing
// beside it; where a writer holds the old log, the last line says so.
TEST(FaultLeases, AWriterStopsTheRunAndNothingChanges) {
  std::string why;
  if (!straceUsable(why)) GTEST_SKIP() << why;
  const Outcome clean = runScenario(ScenarioKind::kTrim, {});
  ASSERT_EQ(clean.run.exitCode, 0) << clean.run.output;
  const auto readLease = [](const TracedCall& c) {
    return c.file == "quolex.log" && c.line.find("F_SETLEASE, F_RDLCK") != std::string::npos;
  };
  const auto newLeaseHeld = [](const TracedCall& c) {
    return isPrivateName(c.file) && has(c, "F_GETLEASE");
  };
  // Far more refusals than the run waits for: every lease call from there
  // on is refused.
  const auto refusedFrom = [](int occurrence) {
    return "fcntl:error=EAGAIN:when=" + std::to_string(occurrence) + ".." +
           std::to_string(occurrence + 1000);
  };
  const struct {
    const char* what;
    int occurrence;
    std::string injection;
    bool headerFirst;  // the pass had begun
    bool namesWriter;
  } cases[] = {
      {"held at the start", fcntlOccurrence(clean, readLease, 1),
       refusedFrom(fcntlOccurrence(clean, readLease, 1)), false, true},
      {"held at the commit", fcntlOccurrence(clean, readLease, 2),
       refusedFrom(fcntlOccurrence(clean, readLease, 2)), true, true},
      // F_UNLCK: the lease was broken by another open.
      {"the new log opened meanwhile", fcntlOccurrence(clean, newLeaseHeld),
       "fcntl:retval=2:when=" + std::to_string(fcntlOccurrence(clean, newLeaseHeld)), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_GT(c.occurrence, 0) << clean.run.trace;
    Outcome o = runScenario(ScenarioKind::kTrim, {c.injection});
    EXPECT_EQ(o.run.exitCode, 70) << o.run.output;
    EXPECT_EQ(o.after.log, o.scenario.original);
    EXPECT_FALSE(o.after.backup);
    EXPECT_TRUE(o.after.privateFiles.empty());
    EXPECT_TRUE(o.after.others.empty());
    const size_t at = testing_support::maskAddresses(o.run.output)
                          .find(testing_support::report(runtime::errors::kPermissionDenied));
    ASSERT_NE(at, std::string::npos) << o.run.output;
    EXPECT_EQ(o.run.output.substr(0, at), c.headerFirst ? o.scenario.output : std::string());
    const std::string note =
        "Another process has " + o.after.path + "/quolex.log open for writing\r\n";
    EXPECT_EQ(o.run.output.ends_with(note), c.namesWriter) << o.run.output;
  }
}

}  // namespace
}  // namespace faults
