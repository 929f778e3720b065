// The real binary under strace, as root on a tmpfs and an ext4 image of the
// test's own, with faults around its commit: the lease calls failing with a
// writer at the log, the system's wait for the lease on the new log cut to
// a second while the run takes over a late writer's lines, a stop signal
// whose arrival interrupts each call after the names were exchanged, and a
// kill at each call of the copy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "faults/call_names.h"
#include "fixtures/log_dates.h"
#include "fixtures/two_run_log.h"
#include "support/lease_break_time.h"
#include "support/line_writer.h"
#include "support/outcome_judge.h"
#include "support/run_binary.h"
#include "support/same_day.h"
#include "support/scratch_mount.h"
#include "support/temp_dir.h"
#include "support/tmux_session.h"
#include "support/traced_runs.h"

namespace testing_support {
namespace {

constexpr const char* kTag = "writer line ";

TwoRunLog logOf(double megabytes, std::chrono::sys_days today) {
  const auto bytes = static_cast<size_t>(megabytes * 1024 * 1024);
  return twoRunLog(today, bytes / 2 / kFillerLine.size());
}

// One call that strace logged: its name, its occurrence among the calls
// of that name (from 1, as an injection's `when` counts them) and the line.
struct Call {
  std::string name;
  int occurrence = 0;
  std::string line;
};

// The calls of a trace made with every call traced, in order.
std::vector<Call> callsOf(const std::string& trace) {
  std::vector<Call> calls;
  std::map<std::string, int> seen;
  size_t start = 0;
  while (start < trace.size()) {
    size_t end = trace.find('\n', start);
    if (end == std::string::npos) end = trace.size();
    std::string line = trace.substr(start, end - start);
    start = end + 1;
    // "1234  name(...": the process, padded to five places, then the call.
    const size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    const size_t name = line.find_first_not_of(' ', blank);
    if (name == std::string::npos) continue;
    const std::string rest = line.substr(name);
    if (rest.starts_with("<...") || rest.starts_with("---") || rest.starts_with("+++")) continue;
    const size_t open = rest.find('(');
    if (open == std::string::npos) continue;
    Call call{faults::commonCallName(rest.substr(0, open)), 0, line};
    call.occurrence = ++seen[call.name];
    calls.push_back(std::move(call));
  }
  return calls;
}

bool has(const Call& call, const char* text) { return call.line.find(text) != std::string::npos; }

struct TracedResult {
  int exitCode = -1;  // -1 when killed
  std::string output;
  std::string trace;
};

// Runs `praven 30` in `directory` under strace with `options` before the
// program (-e trace=..., -e inject=..., -P ...); the trace when `keepTrace`.
TracedResult runTraced(const std::string& directory, const std::vector<std::string>& options,
                       bool keepTrace = false) {
  static std::atomic<int> count{0};
  const std::string trace =
      directory + "/../praven-trace-" + std::to_string(getpid()) + "-" + std::to_string(++count);
  std::vector<std::string> words = {"/usr/bin/strace", "-f", "-qq", "-o",
                                    keepTrace ? trace : "/dev/null"};
  words.insert(words.end(), options.begin(), options.end());
  words.push_back(pravenBinary());
  words.push_back("30");
  const SpawnResult run =
      spawnCaptured(words, directory, {"PATH=/usr/bin:/bin", "ASAN_OPTIONS=detect_leaks=0"});
  TracedResult result;
  result.output = run.output;
  if (WIFEXITED(run.status)) result.exitCode = WEXITSTATUS(run.status);
  if (keepTrace) {
    result.trace = readIfThere(trace).value_or("");
    std::remove(trace.c_str());
  }
  return result;
}

// How the run left `directory`, as the shared judge sees it; `leftBeside`
// gets every name beside the log.
Verdict judged(const std::string& directory, const TracedResult& run, const TwoRunLog& log,
               std::vector<std::string>& leftBeside) {
  EndState end{std::filesystem::canonical(directory).string(),
               {},
               run.exitCode == -1,
               run.exitCode,
               run.output};
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    end.files[name] = readIfThere(entry.path().string()).value_or("");
    if (name != "quolex.log") leftBeside.push_back(name);
  }
  return judge(Expectation{{log.original}, log.trimmed, 0, std::nullopt, false}, end);
}

// A scratch file system per case, each in a directory of its own, so that
// the cases of a table can run side by side.
class CommitFaults : public ::testing::TestWithParam<ScratchKind> {
 protected:
  void SetUp() override {
    if (!disk_.mounted()) GTEST_SKIP() << disk_.why();
    if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
    withoutLeakCheckerInChildren();
  }

  // A fresh directory on the scratch file system holding `log`.
  std::string directoryWith(const std::string& log) {
    std::string directory = disk_.file("case-" + std::to_string(++cases_));
    std::filesystem::create_directory(directory);
    writeFile(directory + "/quolex.log", log);
    return directory;
  }

  // Runs `check(i)` for i from 0 to `count` on a few threads.
  static void inParallel(size_t count, const std::function<void(size_t)>& check) {
    std::atomic<size_t> next{0};
    constexpr int kThreads = 4;
    std::vector<std::thread> pool;
    pool.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
      pool.emplace_back([&] {
        for (size_t i; (i = next++) < count;) check(i);
      });
    }
    for (std::thread& thread : pool) thread.join();
  }

  ScratchMount disk_{GetParam()};
  std::atomic<int> cases_{0};
};

// The run asks for pending signals when 5 ms have passed since it last
// did, so how many such calls it makes, and where, is the clock's doing: a
// kill aimed at the nth of them strikes elsewhere in each run. They are not
// traced, so that no kill is aimed at one, nor counted among the calls of
// their name; they touch no file, and a kill at one leaves what a kill at
// the next call leaves. Every call that is traced is made by the steps of
// the run alone, so its place among the calls of its name is the same in
// every run.
const std::vector<std::string> kWithoutTheClock = {"-e", "trace=!rt_sigpending"};

// Killed at each call from the new log's creation to the moment it takes a
// name of its own to be exchanged: the log is whole under its name, and
// where the file system makes a file without a name (tmpfs and ext4 both
// do), nothing else is left.
TEST_P(CommitFaults, AKillDuringTheCopyLeavesNothingBehind) {
  onOneDay([&](std::chrono::sys_days today) {
    const TwoRunLog log = logOf(0.3, today);
    const TracedResult clean = runTraced(directoryWith(log.original), kWithoutTheClock, true);
    ASSERT_EQ(clean.exitCode, 0) << clean.output;
    const std::vector<Call> calls = callsOf(clean.trace);
    const auto created = std::find_if(calls.begin(), calls.end(), [](const Call& c) {
      return c.name == "openat" && (has(c, "O_TMPFILE") || (has(c, "O_CREAT") && has(c, "O_EXCL")));
    });
    ASSERT_NE(created, calls.end()) << clean.trace;
    const auto named = std::find_if(created + 1, calls.end(), [](const Call& c) {
      return (c.name == "linkat" && has(c, ".quolex.log.new")) ||
             (c.name == "renameat2" && has(c, "RENAME_EXCHANGE"));
    });
    ASSERT_NE(named, calls.end()) << clean.trace;
    const std::vector<Call> points(created + 1, named + 1);
    std::vector<std::string> faults(points.size());
    inParallel(points.size(), [&](size_t i) {
      const std::string directory = directoryWith(log.original);
      std::vector<std::string> options = kWithoutTheClock;
      options.insert(options.end(),
                     {"-e", "inject=" + faults::tracedCallName(points[i].name) +
                                ":signal=KILL:when=" + std::to_string(points[i].occurrence)});
      const TracedResult run = runTraced(directory, options);
      std::vector<std::string> beside;
      const Verdict verdict = judged(directory, run, log, beside);
      if (run.exitCode != -1) faults[i] = " not killed";
      for (const std::string& fault : verdict.faults) faults[i] += " " + fault;
      if (verdict.outcome != Outcome::kUndone) faults[i] += " the log is not whole";
      for (const std::string& name : beside) faults[i] += " " + name + " left";
    });
    int leaving = 0;
    for (size_t i = 0; i < points.size(); ++i) {
      if (faults[i].empty()) continue;
      if (++leaving <= 10) ADD_FAILURE() << "killed at " << points[i].line << ":" << faults[i];
    }
    std::printf("[ figures  ] %s: %zu kill points in the copy, %d left something behind\n",
                nameOf(GetParam()), points.size(), leaving);
  });
}

// The calls after `exchanged` that a signal can interrupt: those on files,
// directories and descriptors; `afterTheCommit` says of each whether it
// comes after the directory's last sync, which ends the commit (after the
// old log's deletion): a stop that comes in the closing calls after it may
// find the run done, and end it with 0.
std::vector<Call> interruptibleAfter(const std::vector<Call>& calls,
                                     std::vector<Call>::const_iterator exchanged,
                                     std::vector<unsigned char>& afterTheCommit) {
  static const char* const kInterruptible[] = {
      "openat",     "close",     "read",  "write",     "pread64",   "pwrite64",
      "fsync",      "fdatasync", "fcntl", "unlinkat",  "linkat",    "renameat2",
      "newfstatat", "fstat",     "statx", "readlink",  "flock",     "ftruncate",
      "fchmod",     "fchown",    "ioctl", "fsetxattr", "fgetxattr", "flistxattr"};
  const auto lastSync = std::find_if(calls.rbegin(), calls.rend(), [](const Call& c) {
    return c.name == "fsync" || c.name == "fdatasync";
  });
  std::vector<Call> points;
  for (auto c = exchanged + 1; c != calls.end(); ++c) {
    if (std::find(std::begin(kInterruptible), std::end(kInterruptible), c->name) !=
        std::end(kInterruptible)) {
      points.push_back(*c);
      afterTheCommit.push_back(c > lastSync.base() - 1);
    }
  }
  return points;
}

// Each call after the names were exchanged fails with EINTR as a SIGTERM
// comes: the run finishes the commit, then stops with 143 (or 0, for a stop
// that comes after the commit's last sync). The trim stands and no
// quolex.bak, nor the new log under its private name, is ever left.
TEST_P(CommitFaults, AStopThatInterruptsACallAfterTheExchangeLeavesNoBackup) {
  onOneDay([&](std::chrono::sys_days today) {
    const TwoRunLog log = logOf(0.3, today);
    const TracedResult clean = runTraced(directoryWith(log.original), {}, true);
    ASSERT_EQ(clean.exitCode, 0) << clean.output;
    const std::vector<Call> calls = callsOf(clean.trace);
    const auto exchanged = std::find_if(calls.begin(), calls.end(), [](const Call& c) {
      return c.name == "renameat2" && has(c, "RENAME_EXCHANGE");
    });
    ASSERT_NE(exchanged, calls.end()) << clean.trace;
    std::vector<unsigned char> afterTheCommit;
    const std::vector<Call> points = interruptibleAfter(calls, exchanged, afterTheCommit);
    ASSERT_FALSE(points.empty());
    std::vector<std::string> faults(points.size());
    inParallel(points.size(), [&](size_t i) {
      const std::string directory = directoryWith(log.original);
      const TracedResult run = runTraced(
          directory,
          {"-e", "inject=" + faults::tracedCallName(points[i].name) +
                     ":error=EINTR:signal=TERM:when=" + std::to_string(points[i].occurrence)});
      std::vector<std::string> beside;
      const Verdict verdict = judged(directory, run, log, beside);
      const bool done = afterTheCommit[i] && run.exitCode == 0;
      if (run.exitCode != 128 + SIGTERM && !done)
        faults[i] = " exit " + std::to_string(run.exitCode);
      for (const std::string& fault : verdict.faults) faults[i] += " " + fault;
      if (verdict.outcome != Outcome::kTrimmed) faults[i] += " the trim does not stand";
      for (const std::string& name : beside) faults[i] += " " + name + " left";
    });
    int backups = 0;
    int failing = 0;
    for (size_t i = 0; i < points.size(); ++i) {
      if (faults[i].empty()) continue;
      backups += faults[i].find("quolex.bak") != std::string::npos ? 1 : 0;
      if (++failing <= 10)
        ADD_FAILURE() << "EINTR and SIGTERM at " << points[i].line << ":" << faults[i];
    }
    std::printf(
        "[ figures  ] %s: %zu calls after the exchange interrupted by a stop, %d not as they "
        "should end, %d left quolex.bak\n",
        nameOf(GetParam()), points.size(), failing, backups);
  });
}

// The process that runs `praven` in `directory`, once there is one; 0 when
// none came within the time.
pid_t runIn(const std::string& directory) {
  const std::string binary = std::filesystem::canonical(pravenBinary()).string();
  pid_t found = 0;
  waitFor(
      [&] {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
          const std::string name = entry.path().filename().string();
          if (name.find_first_not_of("0123456789") != std::string::npos) continue;
          std::error_code ignored;
          if (std::filesystem::read_symlink(entry.path() / "exe", ignored) == binary &&
              std::filesystem::read_symlink(entry.path() / "cwd", ignored) == directory) {
            found = std::stoi(name);
            return true;
          }
        }
        return false;
      },
      std::chrono::seconds(20));
  return found;
}

// The run's lease calls (those that ask for a lease), by their occurrence
// among the calls of fcntl.
std::vector<int> leaseCallsOf(const TracedResult& run) {
  std::vector<int> occurrences;
  for (const Call& c : callsOf(run.trace))
    if (c.name == "fcntl" && has(c, "F_SETLEASE") && !has(c, "F_UNLCK"))
      occurrences.push_back(c.occurrence);
  return occurrences;
}

// A lease call that fails with `error`, a writer at the log from before
// the run or from the middle of the copy on.
struct LeaseFault {
  bool writerFromTheStart;
  int occurrence;
  const char* error;
};

// What such a run came to: what went wrong, if anything (empty if
// nothing), the writer's lines lost, and whether the run refused.
struct LeaseOutcome {
  std::string faults;
  int lost = 0;
  bool refused = false;
};

// Runs `praven 30` in `directory`, which holds `log`, with the lease call
// of `c` failing and its writer at the log.
LeaseOutcome runWithFailingLease(const LeaseFault& c, const TwoRunLog& log,
                                 const std::string& directory) {
  LeaseOutcome outcome;
  const std::string path = directory + "/quolex.log";
  LineWriter writer(path, WriterKind::kKeepsOpen, kTag, c.writerFromTheStart ? 0 : -1,
                    c.writerFromTheStart ? 0 : log.trimmed.size() / 4);
  if (c.writerFromTheStart && !writer.waitUntilWriting()) {
    outcome.faults = " the writer could not open the log";
    return outcome;
  }
  std::thread finder;
  if (!c.writerFromTheStart) finder = std::thread([&] { writer.watch(runIn(directory)); });
  const TracedResult run = runTraced(
      directory, {"-e", "inject=" + faults::tracedCallName("fcntl") + ":error=" +
                            std::string(c.error) + ":when=" + std::to_string(c.occurrence)});
  if (finder.joinable()) finder.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const int written = writer.stop();
  const std::string now = readIfThere(path).value_or("");
  const WriterLineCount count = countWriterLines({now}, kTag, written);
  outcome.lost = count.lost;
  if (written < 0) outcome.faults += " the writer failed";
  if (count.lost > 0)
    outcome.faults += " exit " + std::to_string(run.exitCode) + " with " +
                      std::to_string(count.lost) + " of " + std::to_string(written) + " lines lost";
  if (count.doubled + count.unknown + count.outOfOrder > 0)
    outcome.faults += " writer lines mangled";
  outcome.refused = run.exitCode == 70;
  return outcome;
}

// F_SETLEASE failing as the system can make it fail (ENOMEM where lease
// objects are counted against a memory cgroup, EINTR, ENOLCK), at each of
// the run's lease calls, while a writer holds the log open: from before
// the run, or from the middle of the copy on. None of these says the file
// system has no leases, so the run must refuse, and the writer's lines all
// stay in the log: never an exit 0 with a line lost.
TEST_P(CommitFaults, AFailingLeaseCallNeverLetsAWriterLoseALine) {
  onOneDay([&](std::chrono::sys_days today) {
    const TwoRunLog log = logOf(8, today);
    // Where the writer holds the log from the start, the run stops at its
    // first lease calls; where it comes mid-copy, each of the run's lease
    // calls is met.
    std::vector<int> fromTheStart;
    {
      const std::string directory = directoryWith(log.original);
      LineWriter writer(directory + "/quolex.log", WriterKind::kKeepsOpen, kTag);
      ASSERT_TRUE(writer.waitUntilWriting());
      const TracedResult held = runTraced(directory, {}, true);
      const std::vector<int> all = leaseCallsOf(held);
      ASSERT_FALSE(all.empty()) << "exit " << held.exitCode << ": " << held.output << "\n"
                                << held.trace.substr(0, 3000);
      fromTheStart.assign(all.begin(), all.begin() + std::min<ptrdiff_t>(std::ssize(all), 2));
    }
    const TracedResult clean = runTraced(directoryWith(log.original), {}, true);
    ASSERT_EQ(clean.exitCode, 0) << clean.output;
    const std::vector<int> midCopy = leaseCallsOf(clean);
    ASSERT_FALSE(midCopy.empty()) << clean.trace;
    std::vector<LeaseFault> cases;
    for (const char* error : {"ENOMEM", "EINTR", "ENOLCK"}) {
      for (int occurrence : fromTheStart) cases.push_back({true, occurrence, error});
      for (int occurrence : midCopy) cases.push_back({false, occurrence, error});
    }
    std::vector<LeaseOutcome> outcomes(cases.size());
    inParallel(cases.size(), [&](size_t i) {
      outcomes[i] = runWithFailingLease(cases[i], log, directoryWith(log.original));
    });
    int failing = 0;
    int linesLost = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
      linesLost += outcomes[i].lost;
      if (outcomes[i].faults.empty()) continue;
      if (++failing <= 10)
        ADD_FAILURE() << cases[i].error << " at lease call " << cases[i].occurrence << ", writer "
                      << (cases[i].writerFromTheStart ? "from the start" : "mid-copy") << ":"
                      << outcomes[i].faults;
    }
    // A writer that comes too late for the commit may meet a run that ends
    // with 0, rightly; most meet the lease calls, and those runs refuse.
    const auto refusals = std::count_if(outcomes.begin(), outcomes.end(),
                                        [](const LeaseOutcome& o) { return o.refused; });
    EXPECT_GT(refusals, static_cast<ptrdiff_t>(cases.size() / 2));
    std::printf(
        "[ figures  ] %s: %zu failing lease calls with a writer, %td refused, %d let it lose %d "
        "lines\n",
        nameOf(GetParam()), cases.size(), refusals, failing, linesLost);
  });
}

// A late writer (its open held back by the old log's lease as the names
// change) and a writer on the new log whose wait the kernel ends after a
// second, while the run has yet to take over the late writer's lines (the
// run held two and a half seconds right after its exchange): every line is
// kept once and whole, whatever their order, and the run says so.
TEST_P(CommitFaults, TheKernelEndsTheNewLogsWaitDuringTheTakeOver) {
  const LeaseBreakTime shortWait(1);
  if (!shortWait.held()) GTEST_SKIP() << shortWait.why();
  onOneDay([&](std::chrono::sys_days today) {
    const TwoRunLog log = logOf(1, today);
    constexpr int kRounds = 3;
    int roundsLosing = 0;
    int linesLost = 0;
    int held = 0;
    int mixed = 0;
    std::map<int, int> exits;
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(round);
      const std::string directory = directoryWith(log.original);
      const std::string path = directory + "/quolex.log";
      LineWriter writer(path, WriterKind::kEachLine, kTag);
      ASSERT_TRUE(writer.waitUntilWriting());
      const auto started = std::chrono::steady_clock::now();
      const TracedResult run =
          runTraced(directory, {"-e", "trace=renameat2", "-P", "quolex.log", "-P", path, "-e",
                                "inject=renameat2:delay_enter=100000:delay_exit=2500000:when=1"});
      // Only a run held after its exchange meets the writer on the new log.
      if (std::chrono::steady_clock::now() - started > std::chrono::milliseconds(2400)) ++held;
      if (run.output.find("their order may differ") != std::string::npos) ++mixed;
      ++exits[run.exitCode];
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      const int written = writer.stop();
      ASSERT_GT(written, 0);
      const std::string now = readFile(path);
      const WriterLineCount count = countWriterLines({now}, kTag, written);
      linesLost += count.lost;
      roundsLosing += count.lost > 0 ? 1 : 0;
      EXPECT_EQ(count.lost, 0) << "of " << written << ", exit " << run.exitCode;
      EXPECT_EQ(count.doubled, 0);
      EXPECT_EQ(count.unknown, 0) << "a line written over";
      EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 70) << run.output;
      std::vector<std::string> own;
      for (const std::string& line : linesOf(now))
        if (!line.starts_with(kTag)) own.push_back(line);
      EXPECT_TRUE(own == linesOf(run.exitCode == 0 ? log.trimmed : log.original));
    }
    std::string exitText;
    for (const auto& [code, times] : exits)
      exitText +=
          (exitText.empty() ? "" : ", ") + std::to_string(code) + " x" + std::to_string(times);
    std::printf(
        "[ figures  ] %s: %d rounds with the new log's wait cut short (exits %s, %d held, %d with "
        "lines in another order); %d rounds lost %d lines\n",
        nameOf(GetParam()), kRounds, exitText.c_str(), held, mixed, roundsLosing, linesLost);
    if (mixed == 0) {
      GTEST_SKIP() << "no run met a writer on the new log before it took over a late writer's "
                      "lines ("
                   << held << " of " << kRounds << " runs held after the exchange)";
    }
  });
}

INSTANTIATE_TEST_SUITE_P(FileSystems, CommitFaults,
                         ::testing::Values(ScratchKind::kTmpfs, ScratchKind::kExt4),
                         [](const auto& info) { return std::string(nameOf(info.param)); });

}  // namespace
}  // namespace testing_support
