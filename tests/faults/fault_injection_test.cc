// Fails, one at a time, every system call that the pass makes on the log,
// its backup and their directory, and kills the process at each of them.
// After a failure the log must be as it was under its own name (or the trim
// done); after a kill its lines must be whole under one of the two names.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "faults/fault_check.h"
#include "faults/fault_scenario.h"
#include "faults/strace_run.h"
#include "faults/trace_log.h"
#include "gtest/gtest.h"
#include "support/temp_dir.h"
#include "tool/log_dates.h"

namespace faults {
namespace {

using testing_support::TempDir;

struct Outcome {
  Scenario scenario;
  TracedRun run;
  DirectoryState after;
};

// One run of the scenario with `injections` on top of its own. A run that
// straddles midnight is repeated, so that the fixture and the tool agree on
// today.
Outcome runScenario(ScenarioKind kind, const std::vector<std::string>& injections) {
  for (;;) {
    auto today = testing_support::localToday();
    Outcome outcome{makeScenario(kind, today), {}, {}};
    TempDir dir;
    testing_support::writeFile(dir.file("quolex.log"), outcome.scenario.original);
    std::vector<std::string> all = outcome.scenario.alwaysInject;
    all.insert(all.end(), injections.begin(), injections.end());
    outcome.run = runTraced(dir.path(), outcome.scenario.arguments, all);
    outcome.after = readDirectory(dir.path());
    if (testing_support::localToday() == today) return outcome;
  }
}

// The errors that each call can meet on a real system. A name stands for
// every traced call of it: openat for the directory's open, the backup's
// and the new log's, fsync for the new log's and the directory's.
const std::vector<std::string>& errorsFor(const std::string& call) {
  static const std::vector<std::string> rename = {"EACCES", "EIO",   "EROFS", "ENOSPC",
                                                  "EPERM",  "EBUSY", "EDQUOT"};
  // EINVAL: a directory on a file system that cannot sync one.
  static const std::vector<std::string> sync = {"EIO",   "ENOSPC", "EDQUOT",
                                                "EROFS", "EINVAL", "EINTR"};
  static const std::vector<std::string> link = {"EACCES", "EIO",    "EROFS",  "ENOSPC",
                                                "EPERM",  "EMLINK", "EDQUOT", "EEXIST"};
  static const std::vector<std::string> unlink = {"EACCES", "EIO", "EROFS", "EPERM", "EBUSY"};
  static const std::vector<std::string> stat = {"EIO", "EACCES", "EOVERFLOW", "ENOMEM"};
  static const std::vector<std::string> owner = {"EPERM", "EIO", "EROFS"};
  static const std::map<std::string, std::vector<std::string>> table = {
      // ELOOP: a link under the name, refused by O_NOFOLLOW; EEXIST: a name
      // taken before the exclusive create.
      {"openat",
       {"EACCES", "EIO", "ENOSPC", "EMFILE", "ENFILE", "EROFS", "EDQUOT", "ELOOP", "EEXIST",
        "EINTR"}},
      {"read", {"EIO", "EINTR"}},
      {"write", {"ENOSPC", "EIO", "EDQUOT", "EFBIG", "EINTR"}},
      {"close", {"EIO", "ENOSPC", "EDQUOT", "EINTR"}},
      {"ftruncate", {"EIO", "EPERM", "EFBIG", "EINTR"}},
      {"fsync", sync},
      {"fdatasync", sync},
      {"sync_file_range", {"EIO", "ENOSPC", "ENOMEM"}},
      // The clearing of O_NONBLOCK.
      {"fcntl", {"EPERM", "EINVAL"}},
      // EINVAL and ENOSYS: no rename without replacing here; a link and an
      // unlink take its place.
      {"renameat2",
       {"EACCES", "EIO", "EROFS", "ENOSPC", "EPERM", "EBUSY", "EDQUOT", "EEXIST", "EINVAL",
        "ENOSYS"}},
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
  };
  static const std::vector<std::string> other = {"EIO"};
  auto found = table.find(call);
  return found == table.end() ? other : found->second;
}

// How often each call comes in a good run. strace counts an injection's
// occurrences among the traced calls, all of which are on the two files
// or their directory.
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
      bool hit = cases[i].kill ? o.run.killed : o.run.trace.find("(INJECTED)") != std::string::npos;
      if (!hit) found[i].push_back("the injection never struck");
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
  std::map<std::string, int> targets() const {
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

INSTANTIATE_TEST_SUITE_P(Logs, FaultRuns,
                         ::testing::Values(ScenarioKind::kTrim, ScenarioKind::kNoMatch,
                                           ScenarioKind::kEmpty, ScenarioKind::kLinkFallback,
                                           ScenarioKind::kShortField, ScenarioKind::kEndMarkTail),
                         [](const auto& info) { return std::string(scenarioName(info.param)); });

// Where the system refuses a rename that cannot replace, the log is moved
// by a link and an unlink; when the unlink fails, the link is undone, so
// that the run stops as for any refused rename (its error, the log where
// it was) and not with a backup that blocks every later run.
TEST(FaultRegression, FailedLinkFallbackLeavesNoBackup) {
  std::string why;
  if (!straceUsable(why)) GTEST_SKIP() << why;
  Outcome o = runScenario(ScenarioKind::kLinkFallback, {"unlinkat:error=EIO:when=1"});
  EXPECT_EQ(o.run.exitCode, 57) << o.run.output;
  EXPECT_EQ(o.after.log, o.scenario.original);
  EXPECT_FALSE(o.after.backup);
}

// Positions in a good run's log of the first call that `pick` selects; -1
// when there is none.
int firstIndex(const std::vector<TracedCall>& calls,
               const std::function<bool(const TracedCall&)>& pick, int from = 0) {
  for (int i = std::max(from, 0); i < static_cast<int>(calls.size()); ++i)
    if (pick(calls[static_cast<size_t>(i)])) return i;
  return -1;
}

bool isOneOf(const std::string& name, std::initializer_list<const char*> names) {
  return std::any_of(names.begin(), names.end(), [&](const char* n) { return name == n; });
}

bool succeeded(const TracedCall& c) { return c.line.find(") = 0") != std::string::npos; }

bool isDirectorySync(const TracedCall& c) {
  return c.file == kDirectory && isOneOf(c.name, {"fsync", "fdatasync"}) && succeeded(c);
}

// The order that keeps the log safe: the log takes the backup name before a
// new log is made, and that move reaches the disk (a sync of the directory)
// before the create; the create reaches it before the first line is
// written; the new log's bytes are synced after its last write, and only
// then does the backup go. The backup is never written to.
TEST(FaultOrder, NewLogIsSyncedBeforeTheBackupIsDeleted) {
  std::string why;
  if (!straceUsable(why)) GTEST_SKIP() << why;
  for (ScenarioKind kind :
       {ScenarioKind::kTrim, ScenarioKind::kLinkFallback, ScenarioKind::kEndMarkTail}) {
    SCOPED_TRACE(scenarioName(kind));
    Outcome o = runScenario(kind, {});
    ASSERT_EQ(o.run.exitCode, 0) << o.run.output;
    auto calls = parseTrace(o.run.trace, o.run.directory);
    auto onLog = [](const TracedCall& c) { return c.file == "quolex.log"; };
    int moved = firstIndex(calls, [&](const TracedCall& c) {
      return onLog(c) && c.target == "quolex.bak" && succeeded(c) &&
             isOneOf(c.name, {"renameat2", "rename", "renameat", "link", "linkat"});
    });
    int created = firstIndex(calls, [&](const TracedCall& c) {
      return onLog(c) && c.name == "openat" && c.line.find("O_CREAT") != std::string::npos;
    });
    int firstWrite =
        firstIndex(calls, [&](const TracedCall& c) { return onLog(c) && c.name == "write"; });
    int lastWrite = -1;
    for (int i = 0; i < static_cast<int>(calls.size()); ++i)
      if (onLog(calls[size_t(i)]) && calls[size_t(i)].name == "write") lastWrite = i;
    int synced = firstIndex(
        calls,
        [&](const TracedCall& c) {
          return onLog(c) && isOneOf(c.name, {"fsync", "fdatasync"});
        },
        lastWrite + 1);
    int deleted = firstIndex(calls, [](const TracedCall& c) {
      return c.file == "quolex.bak" && isOneOf(c.name, {"unlink", "unlinkat"});
    });
    int movedSynced = firstIndex(calls, isDirectorySync, moved + 1);
    int createdSynced = firstIndex(calls, isDirectorySync, created + 1);
    ASSERT_GE(moved, 0) << o.run.trace;
    ASSERT_GE(created, 0) << o.run.trace;
    ASSERT_GE(firstWrite, 0) << o.run.trace;
    ASSERT_GE(deleted, 0) << o.run.trace;
    EXPECT_LT(moved, created) << o.run.trace;
    EXPECT_LT(created, firstWrite) << o.run.trace;
    ASSERT_GE(movedSynced, 0) << "no sync of the directory after the move\n" << o.run.trace;
    EXPECT_LT(movedSynced, created) << "the directory is not synced before the create\n"
                                    << o.run.trace;
    ASSERT_GE(createdSynced, 0) << "no sync of the directory after the create\n" << o.run.trace;
    EXPECT_LT(createdSynced, firstWrite) << o.run.trace;
    EXPECT_LT(createdSynced, deleted) << o.run.trace;
    ASSERT_GE(synced, 0) << "no sync of the new log after its last write\n" << o.run.trace;
    EXPECT_LT(synced, deleted) << o.run.trace;
    for (const TracedCall& c : calls) {
      if (c.file != "quolex.bak") continue;
      EXPECT_FALSE(isOneOf(c.name, {"write", "pwrite64", "writev", "ftruncate"})) << c.line;
      EXPECT_FALSE(c.name == "openat" && (c.line.find("O_WRONLY") != std::string::npos ||
                                          c.line.find("O_RDWR") != std::string::npos))
          << c.line;
    }
  }
}

// With no run on the cutoff date, and when the run stops on an error, the
// backup goes back over the new log in one rename, only once both files are
// closed, and the directory is synced after it; nothing is written after.
TEST(FaultOrder, PutBackAfterClosingBothAndSynced) {
  std::string why;
  if (!straceUsable(why)) GTEST_SKIP() << why;
  for (ScenarioKind kind : {ScenarioKind::kNoMatch, ScenarioKind::kShortField}) {
    SCOPED_TRACE(scenarioName(kind));
    Outcome o = runScenario(kind, {});
    ASSERT_EQ(o.run.exitCode, o.scenario.exitCode) << o.run.output;
    auto calls = parseTrace(o.run.trace, o.run.directory);
    int back = firstIndex(calls, [](const TracedCall& c) {
      return c.file == "quolex.bak" && c.target == "quolex.log" &&
             isOneOf(c.name, {"rename", "renameat", "renameat2"});
    });
    ASSERT_GE(back, 0) << o.run.trace;
    EXPECT_TRUE(succeeded(calls[size_t(back)])) << calls[size_t(back)].line;
    int closes = 0;
    for (int i = 0; i < back; ++i) {
      const TracedCall& c = calls[size_t(i)];
      closes += c.name == "close" && (c.file == "quolex.log" || c.file == "quolex.bak");
    }
    EXPECT_EQ(closes, 2) << o.run.trace;
    EXPECT_GE(firstIndex(calls, isDirectorySync, back + 1), 0)
        << "no sync of the directory after the rename back\n"
        << o.run.trace;
    for (size_t i = size_t(back) + 1; i < calls.size(); ++i)
      EXPECT_FALSE(isOneOf(calls[i].name, {"write", "renameat", "renameat2", "unlinkat"}))
          << calls[i].line;
  }
}

}  // namespace
}  // namespace faults
