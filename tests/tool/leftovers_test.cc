// What runs killed outright left beside the log, met by the next run of the
// real binary: a leftover whose bytes are all in the log goes before the
// trim, with a line that says so; any other stays, named with its size and
// the command that joins it, and the command, run, loses no line. Odd
// files under the names are never followed, opened or removed. A kill at
// each call of a commit leaves the next run free to trim, with every kept
// line kept.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fixtures/log_dates.h"
#include "fixtures/two_run_log.h"
#include "support/report_form.h"
#include "support/run_binary.h"
#include "support/same_day.h"
#include "support/temp_dir.h"

namespace testing_support {
namespace {

// The log of the cases: the whole old log, and its trim with a line that
// the mail program wrote after it.
struct Logs {
  explicit Logs(std::chrono::sys_days today) : two(twoRunLog(today, 3)) {}

  TwoRunLog two;
  std::string since = "a line written after the trim\r\n";
  [[nodiscard]] std::string trimAndSince() const { return two.trimmed + since; }
};

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

struct LeftoverCase {
  const char* what;
  const char* name;  // the leftover's name
  std::function<std::string(const Logs&)> log;
  // Makes the leftover at `path` in the directory `dir`.
  std::function<void(const Logs&, const TempDir& dir, const std::string& path)> make;
  bool removed;
};

void plain(const std::string& path, const std::string& bytes) { writeFile(path, bytes); }

const LeftoverCase kCases[] = {
    {"old log after the exchange, under the backup name", "quolex.bak",
     [](const Logs& l) { return l.trimAndSince(); },
     [](const Logs& l, auto&, auto& path) { plain(path, l.two.original); }, true},
    {"old log after the exchange, under the private name", ".quolex.log.new",
     [](const Logs& l) { return l.trimAndSince(); },
     [](const Logs& l, auto&, auto& path) { plain(path, l.two.original); }, true},
    {"complete trim before the exchange", ".quolex.log.new",
     [](const Logs& l) { return l.two.original + l.since; },
     [](const Logs& l, auto&, auto& path) { plain(path, l.two.trimmed); }, true},
    {"half a trim", ".quolex.log.new1", [](const Logs& l) { return l.two.original; },
     [](const Logs& l, auto&, auto& path) { plain(path, l.two.trimmed.substr(0, 100)); }, true},
    {"a copy of the whole log", "quolex.bak", [](const Logs& l) { return l.two.original; },
     [](const Logs& l, auto&, auto& path) { plain(path, l.two.original); }, true},
    {"empty", ".quolex.log.new", [](const Logs& l) { return l.two.original; },
     [](const Logs&, auto&, auto& path) { plain(path, ""); }, true},
    {"lines the log lacks, under the backup name", "quolex.bak",
     [](const Logs& l) { return l.two.original; },
     [](const Logs& l, auto&, auto& path) { plain(path, l.two.original + "a later line\r\n"); },
     false},
    {"lines the log lacks, under the private name", ".quolex.log.new",
     [](const Logs& l) { return l.two.original; },
     [](const Logs&, auto&, auto& path) { plain(path, "a line of its own\r\n"); }, false},
    {"a tail that begins inside a line", "quolex.bak",
     [](const Logs& l) { return l.trimAndSince(); },
     [](const Logs& l, auto&, auto& path) { plain(path, "half" + l.two.trimmed); }, false},
    {"a second name", ".quolex.log.new", [](const Logs& l) { return l.two.original; },
     [](const Logs& l, auto& dir, auto& path) {
       plain(path, l.two.trimmed);
       ASSERT_EQ(link(path.c_str(), dir.file("kept elsewhere").c_str()), 0);
     },
     false},
    {"open for writing", ".quolex.log.new", [](const Logs& l) { return l.two.original; },
     [](const Logs& l, auto&, auto& path) {
       plain(path, l.two.trimmed);
       // The test's own descriptor, as a writer of the old log keeps one
       // after a kill; left open for the test's life.
       ASSERT_GE(open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC), 0);
     },
     false},
};

// The leftovers of the table, each alone beside its log.
TEST(Leftovers, RedundantOnesGoFirstAndTheOthersStayNamed) {
  onOneDay([&](std::chrono::sys_days today) {
    const Logs logs(today);
    for (const LeftoverCase& c : kCases) {
      SCOPED_TRACE(c.what);
      TempDir dir;
      const std::string log = c.log(logs);
      writeFile(dir.file("quolex.log"), log);
      const std::string path = dir.file(c.name);
      c.make(logs, dir, path);
      const std::string left = readFile(path);
      const RunResult run = runPraven({"30"}, dir.path());
      const bool backup = std::string(c.name) == "quolex.bak";
      if (c.removed) {
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_FALSE(fileExists(path));
        EXPECT_TRUE(has(run.output, "Removed " + path + " (" + std::to_string(left.size()) +
                                        (left.size() == 1 ? " byte" : " bytes")))
            << run.output;
        // Every byte of it is in the log, which is then trimmed.
        EXPECT_TRUE(has(log, left) || has(left, logs.two.trimmed)) << "the case is not redundant";
        continue;
      }
      EXPECT_EQ(readFile(path), left);
      EXPECT_TRUE(has(run.output, "Left by an earlier run: " + path + " (" +
                                      std::to_string(left.size()) + " bytes)"))
          << run.output;
      EXPECT_EQ(run.exitCode, backup ? 58 : 0) << run.output;
      if (backup) {
        EXPECT_EQ(readFile(dir.file("quolex.log")), log);
      }
    }
  });
}

// The command that a line names for a leftover that stays, run as it is
// written, keeps every line of both files under the log's name, with the
// log's owner and mode.
TEST(Leftovers, TheJoinThatALineNamesKeepsEveryLine) {
  onOneDay([&](std::chrono::sys_days today) {
    const Logs logs(today);
    TempDir dir;
    // The old log with a line that a writer of it added after a kill.
    const std::string older = logs.two.original + "a later line\r\n";
    writeFile(dir.file("quolex.log"), logs.two.original);
    ASSERT_EQ(chmod(dir.file("quolex.log").c_str(), 0640), 0);
    writeFile(dir.file("quolex.bak"), older);
    ASSERT_EQ(chmod(dir.file("quolex.bak").c_str(), 0600), 0);
    const RunResult run = runPraven({"30"}, dir.path());
    ASSERT_EQ(run.exitCode, 58) << run.output;
    const size_t open = run.output.find(", `");
    const size_t close = run.output.find("` joins it", open);
    ASSERT_NE(close, std::string::npos) << run.output;
    const std::string command = run.output.substr(open + 3, close - open - 3);
    ASSERT_EQ(std::system(("cd '" + dir.path() + "' && " + command).c_str()), 0) << command;
    EXPECT_EQ(readFile(dir.file("quolex.log")), older + logs.two.original);
    struct stat st {};
    ASSERT_EQ(stat(dir.file("quolex.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_FALSE(fileExists(dir.file("quolex.bak")));
    // The joined log trims with nothing left beside it.
    const RunResult again = runPraven({"30"}, dir.path());
    EXPECT_EQ(again.exitCode, 0) << again.output;
  });
}

// A link or a FIFO under a private name is no run's: not followed, not
// opened (a FIFO would hold an open), not removed, not named; the run
// trims beside it.
TEST(Leftovers, OddFilesUnderThePrivateNamesStayUntouched) {
  onOneDay([&](std::chrono::sys_days today) {
    const Logs logs(today);
    TempDir dir;
    writeFile(dir.file("quolex.log"), logs.two.original);
    writeFile(dir.file("outside"), logs.two.trimmed);
    ASSERT_EQ(symlink("outside", dir.file(".quolex.log.new").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.file(".quolex.log.new1").c_str(), 0600), 0);
    const RunResult run = runPraven({"30"}, dir.path());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_FALSE(has(run.output, "earlier run")) << run.output;
    EXPECT_EQ(readFile(dir.file("outside")), logs.two.trimmed);
    struct stat st {};
    ASSERT_EQ(lstat(dir.file(".quolex.log.new").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(lstat(dir.file(".quolex.log.new1").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(readFile(dir.file("quolex.log")), logs.two.trimmed);
  });
}

// Runs `praven 30` in `directory` under strace, killed at the `when`th call
// of `call`; whether the kill came.
bool killedAt(const std::string& directory, const std::string& call, int when) {
  const SpawnResult run = spawnCaptured(
      {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e",
       "inject=" + call + ":signal=KILL:when=" + std::to_string(when), pravenBinary(), "30"},
      directory, {"PATH=/usr/bin:/bin", "ASAN_OPTIONS=detect_leaks=0"});
  return !WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0 ||
         run.output.find("TRIMMING LOG") == std::string::npos;
}

// A kill at each call that changes or syncs names, from the new log's
// naming to the old one's deletion: the next run never stops with 58 on
// what the killed one left, removes all of it, and trims with every kept
// line kept.
TEST(Leftovers, AfterAKillAtEachChangeOfNamesTheNextRunTrims) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "no strace";
  onOneDay([&](std::chrono::sys_days today) {
    const Logs logs(today);
    int points = 0;
    int stopped = 0;
    for (const char* call : {"linkat", "renameat2", "unlinkat", "fsync"}) {
      for (int when = 1; when <= 20; ++when) {
        SCOPED_TRACE(std::string(call) + " when=" + std::to_string(when));
        TempDir dir;
        writeFile(dir.file("quolex.log"), logs.two.original);
        if (!killedAt(dir.path(), call, when)) break;  // past the last such call
        ++points;
        const RunResult next = runPraven({"30"}, dir.path());
        if (next.exitCode == 58) ++stopped;
        EXPECT_EQ(next.exitCode, 0) << next.output;
        EXPECT_EQ(readFile(dir.file("quolex.log")), logs.two.trimmed) << next.output;
        for (const char* name : {"quolex.bak", ".quolex.log.new", ".quolex.log.new1"}) {
          EXPECT_FALSE(fileExists(dir.file(name))) << name << "\n" << next.output;
        }
      }
    }
    std::printf("[ figures  ] %d kill points, %d next runs stopped with 58\n", points, stopped);
    EXPECT_GT(points, 4);
  });
}

// The name in `dir` that holds the file with inode `inode`, if any.
std::string nameOfInode(const std::string& dir, ino_t inode) {
  for (const char* name : {"quolex.log", "quolex.bak", ".quolex.log.new", ".quolex.log.new1"}) {
    struct stat st {};
    if (lstat((dir + "/" + name).c_str(), &st) == 0 && st.st_ino == inode) return name;
  }
  return {};
}

// The same kills, with a writer of the old log that writes one more line
// into it after the kill, wherever it now is: the next run keeps the file
// that holds the line and names the command that joins it; the command,
// run as written, and a run after it leave the line in the trimmed log.
TEST(Leftovers, AWriterLineAfterAKillIsKeptByTheJoinTheReportNames) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "no strace";
  onOneDay([&](std::chrono::sys_days today) {
    const Logs logs(today);
    const std::string late = "a writer's line after the kill\r\n";
    int points = 0;
    int joined = 0;
    for (const char* call : {"renameat2", "unlinkat", "fsync"}) {
      for (int when = 1; when <= 20; ++when) {
        SCOPED_TRACE(std::string(call) + " when=" + std::to_string(when));
        TempDir dir;
        writeFile(dir.file("quolex.log"), logs.two.original);
        struct stat st {};
        ASSERT_EQ(stat(dir.file("quolex.log").c_str(), &st), 0);
        if (!killedAt(dir.path(), call, when)) break;
        ++points;
        const std::string holder = nameOfInode(dir.path(), st.st_ino);
        if (holder.empty()) continue;  // the old log was deleted: its writer wrote nothing since
        appendFile(dir.file(holder), late);
        RunResult next = runPraven({"30"}, dir.path());
        const size_t open = next.output.find(", `");
        if (holder != "quolex.log") {
          const size_t close = next.output.find("` joins it", open);
          ASSERT_NE(close, std::string::npos) << next.output;
          const std::string command = next.output.substr(open + 3, close - open - 3);
          ASSERT_EQ(std::system(("cd '" + dir.path() + "' && " + command).c_str()), 0) << command;
          ++joined;
          next = runPraven({"30"}, dir.path());
        }
        EXPECT_EQ(next.exitCode, 0) << next.output;
        EXPECT_TRUE(has(readFile(dir.file("quolex.log")), late)) << next.output;
      }
    }
    std::printf("[ figures  ] %d kill points, %d leftovers joined as the report said\n", points,
                joined);
    EXPECT_GT(joined, 0);
  });
}

}  // namespace
}  // namespace testing_support
