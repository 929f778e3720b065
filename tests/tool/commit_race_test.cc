// The real binary against what others do to the log around its commit, as
// root on a tmpfs and an ext4 image of the test's own: a second run in the
// same directory, the mail program moving its own log aside, and the log
// cut short or edited in place while the run is stopped mid-copy. No line
// the mail program wrote may be lost, doubled or torn; a run that ends with
// 0 leaves the exact trim, and one that refuses leaves the log as it is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/log_dates.h"
#include "fixtures/two_run_log.h"
#include "support/lease_break_time.h"
#include "support/line_writer.h"
#include "support/run_binary.h"
#include "support/same_day.h"
#include "support/scratch_mount.h"
#include "support/temp_dir.h"
#include "support/tmux_session.h"
#include "support/traced_runs.h"

namespace testing_support {
namespace {

constexpr const char* kTag = "writer line ";

// A log of about `megabytes` for `today`, its cutoff run in the middle.
TwoRunLog logOf(double megabytes, std::chrono::sys_days today) {
  const auto bytes = static_cast<size_t>(megabytes * 1024 * 1024);
  return twoRunLog(today, bytes / 2 / kFillerLine.size());
}

// Every regular file in `directory`, by name.
std::vector<std::pair<std::string, std::string>> filesIn(const std::string& directory) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (entry.is_regular_file()) {
      files.emplace_back(entry.path().filename().string(), readFile(entry.path().string()));
    }
  }
  return files;
}

// The names in `directory`, without opening anything: an open of the new
// log would wait for the run's lease on it.
std::vector<std::string> namesIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  return names;
}

// The lines of `text` without the writer's.
std::vector<std::string> ownLines(const std::string& text) {
  std::vector<std::string> own;
  for (const std::string& line : linesOf(text)) {
    if (!line.starts_with(kTag)) own.push_back(line);
  }
  return own;
}

// Whether `process`, a child of this one, is stopped by a signal now.
bool isStopped(pid_t process) {
  const std::optional<std::string> stat = readIfThere("/proc/" + std::to_string(process) + "/stat");
  if (!stat) return false;
  const size_t close = stat->rfind(')');
  return close != std::string::npos && stat->compare(close + 2, 1, "T") == 0;
}

// How much `process` has read, from /proc; -1 once it is gone.
int64_t bytesReadBy(pid_t process) {
  const std::optional<std::string> io = readIfThere("/proc/" + std::to_string(process) + "/io");
  if (!io) return -1;
  const size_t at = io->find("rchar: ");
  return at == std::string::npos ? -1 : std::stoll(io->substr(at + 7));
}

// "0 x3, 70 x1": how often each exit code came.
std::string exitsText(const std::map<int, int>& exits) {
  std::string text;
  for (const auto& [code, times] : exits)
    text += (text.empty() ? "" : ", ") + std::to_string(code) + " x" + std::to_string(times);
  return text;
}

class CommitRace : public ::testing::TestWithParam<ScratchKind> {
 protected:
  void SetUp() override {
    if (!disk_.mounted()) GTEST_SKIP() << disk_.why();
  }
  [[nodiscard]] std::string log() const { return disk_.file("quolex.log"); }
  void clearDirectory() const {
    for (const std::string& name : namesIn(disk_.path())) std::remove(disk_.file(name).c_str());
  }

  // The lines lost, and the writers that lost any.
  struct LineLoss {
    int lines = 0;
    int writers = 0;
  };

  // Checks, once a run that ended with `exitCode` met a log moved aside,
  // that every line of each writer (its tag, and how many it wrote) is in
  // a file of the directory, once in each that holds it, and that the
  // moved log still begins with the whole `log` as it was.
  LineLoss expectEveryLineKept(const TwoRunLog& log, int exitCode,
                               const std::vector<std::pair<const char*, int>>& writers) {
    std::vector<std::string> texts;
    std::string names;
    for (const auto& [name, bytes] : filesIn(disk_.path())) {
      texts.push_back(bytes);
      names += " " + name;
    }
    LineLoss loss;
    for (const auto& [tag, written] : writers) {
      const WriterLineCount count = countWriterLines(texts, tag, written);
      loss.lines += count.lost;
      loss.writers += count.lost > 0 ? 1 : 0;
      EXPECT_EQ(count.lost, 0) << tag << ": lost of " << written << ", exit " << exitCode
                               << ", files" << names;
      EXPECT_EQ(count.unknown, 0) << tag << ": a torn line";
      // The moved log is never the run's to change, so lines the run took
      // over from it into the new log stand in both; within one file each
      // line is there once.
      for (const std::string& text : texts)
        EXPECT_EQ(countWriterLines({text}, tag, written).doubled, 0) << tag;
    }
    const std::optional<std::string> moved = readIfThere(disk_.file("quolex.log.1"));
    EXPECT_TRUE(moved && moved->starts_with(log.original))
        << "the moved log lost its own lines; exit " << exitCode << ", files" << names;
    return loss;
  }

  ScratchMount disk_{GetParam()};
};

// Two runs started together in one directory, the mail program opening
// the log for each line: the log is the exact trim followed by every line
// of the writer, in order, and nothing else is left. Each run trims or
// refuses with 70.
TEST_P(CommitRace, TwoRunsAtOnceLoseNoLine) {
  constexpr int kRounds = 60;
  onOneDay([&](std::chrono::sys_days today) {
    const TwoRunLog log = logOf(4, today);
    int roundsLosing = 0;
    int linesLost = 0;
    int trims = 0;
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(round);
      clearDirectory();
      writeFile(this->log(), log.original);
      LineWriter writer(this->log(), WriterKind::kEachLine, kTag);
      ASSERT_TRUE(writer.waitUntilWriting());
      const pid_t first = spawnInBackground({pravenBinary(), "30"}, disk_.path());
      const pid_t second = spawnInBackground({pravenBinary(), "30"}, disk_.path());
      const int firstExit = waitForExit(first);
      const int secondExit = waitForExit(second);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      const int written = writer.stop();
      ASSERT_GT(written, 0);

      const std::string now = readFile(this->log());
      const WriterLineCount count = countWriterLines({now}, kTag, written);
      linesLost += count.lost;
      roundsLosing += count.lost > 0 ? 1 : 0;
      trims += (firstExit == 0) + (secondExit == 0);
      EXPECT_EQ(count.lost, 0) << "writer lines lost of " << written;
      EXPECT_EQ(count.doubled, 0);
      EXPECT_EQ(count.outOfOrder, 0);
      EXPECT_EQ(count.unknown, 0) << "a torn writer line";
      for (int exit : {firstExit, secondExit})
        EXPECT_TRUE(exit == 0 || exit == 70) << "exit " << exit;
      const std::vector<std::string> own = ownLines(now);
      EXPECT_TRUE(own == linesOf(firstExit == 0 || secondExit == 0 ? log.trimmed : log.original))
          << "not the exact trim, nor the log as it was";
      EXPECT_EQ(filesIn(disk_.path()).size(), 1u) << "more than the log is left";
    }
    std::printf("[ figures  ] %s: %d rounds of two runs, %d trims; %d rounds lost %d lines\n",
                nameOf(GetParam()), kRounds, trims, roundsLosing, linesLost);
  });
}

// The mail program moves its log aside while the run is about to exchange
// the names (the exchange held back a moment) and starts a new one, which
// a second process of it writes for each line; that one's open just after
// the exchange meets the run's new log and waits. Whatever the run then
// does, every line of both processes is in a file of the directory, once
// in each that holds it, and the moved log still begins with the whole
// log as it was.
TEST_P(CommitRace, TheMailProgramMovesItsLogAsideMidRun) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  withoutLeakCheckerInChildren();
  constexpr int kRounds = 4;
  constexpr const char* kSecondTag = "second writer line ";
  onOneDay([&](std::chrono::sys_days today) {
    const TwoRunLog log = logOf(0.5, today);
    int roundsLosing = 0;
    int linesLost = 0;
    std::map<int, int> exits;
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(round);
      clearDirectory();
      writeFile(this->log(), log.original);
      LineWriter first(this->log(), WriterKind::kEachLine, kTag);
      ASSERT_TRUE(first.waitUntilWriting());
      const pid_t run = spawnInBackground(
          {"/usr/bin/strace", "-f", "-o", "/dev/null", "-e",
           "inject=renameat2:delay_enter=300000:delay_exit=300000:when=1", pravenBinary(), "30"},
          disk_.path());
      // Once the new log has its private name, the exchange is near.
      const auto privateName = [&] {
        for (const std::string& name : namesIn(disk_.path()))
          if (name.starts_with(".quolex.log.new")) return true;
        return false;
      };
      ASSERT_TRUE(waitFor(privateName, std::chrono::seconds(20)));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ASSERT_EQ(std::rename(this->log().c_str(), disk_.file("quolex.log.1").c_str()), 0);
      const int fresh = open(this->log().c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      ASSERT_GE(fresh, 0);
      close(fresh);
      LineWriter second(this->log(), WriterKind::kEachLine, kSecondTag);
      const int exitCode = waitForExit(run);
      ++exits[exitCode];
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      const int firstWritten = first.stop();
      const int secondWritten = second.stop();
      ASSERT_GT(firstWritten, 0);
      ASSERT_GT(secondWritten, 0);

      const LineLoss loss = expectEveryLineKept(
          log, exitCode, {std::pair{kTag, firstWritten}, {kSecondTag, secondWritten}});
      linesLost += loss.lines;
      roundsLosing += loss.writers;
    }
    std::printf(
        "[ figures  ] %s: %d rounds of a log moved aside (exits %s); %d writers lost %d lines\n",
        nameOf(GetParam()), kRounds, exitsText(exits).c_str(), roundsLosing, linesLost);
  });
}

// Changes the log at `path` while a run that has read `read` bytes of it
// is stopped: cut short and written again with new lines, more of them
// than the run had read (`truncate`), or 9 bytes of a filler line of the
// kept part, already copied, written over in place. `expected` gets what
// the log then holds; false where it could not be changed.
bool changeTheLog(const std::string& path, bool truncate, const TwoRunLog& log, int64_t read,
                  std::string& expected) {
  size_t line = 0;
  if (truncate) {
    while (expected.size() <= static_cast<size_t>(read) + 1024 * 1024)
      expected += "new line " + std::to_string(expected.size()) + " after the cut\r\n";
  } else {
    expected = log.original;
    line = expected.find(kFillerLine, log.original.size() * 11 / 20);
    if (line == std::string::npos) {
      ADD_FAILURE() << "no filler line in the kept part";
      return false;
    }
    expected.replace(line, 9, "EDITED!!!");
  }
  const int fd = open(path.c_str(), truncate ? O_WRONLY | O_TRUNC : O_WRONLY);
  const bool changed =
      fd >= 0 && (truncate ? write(fd, expected.data(), expected.size()) ==
                                 static_cast<ssize_t>(expected.size())
                           : pwrite(fd, "EDITED!!!", 9, static_cast<off_t>(line)) == 9);
  if (fd >= 0) close(fd);
  EXPECT_TRUE(changed) << "the log could not be changed: " << std::strerror(errno);
  return changed;
}

// The changed lines of `expected` (every line where the log was cut short,
// else the edited one) that `now` no longer holds.
int changedLinesLost(const std::string& now, const std::string& expected, bool truncate) {
  std::vector<std::string> kept = linesOf(now);
  std::sort(kept.begin(), kept.end());
  int lost = 0;
  for (const std::string& line : linesOf(expected)) {
    const bool changed = truncate || line.starts_with("EDITED!!!");
    lost += changed && !std::binary_search(kept.begin(), kept.end(), line) ? 1 : 0;
  }
  return lost;
}

// The run stopped mid-copy (as by Ctrl-Z or a frozen cgroup) while the
// log is changed under it, then let go on: cut short and written again
// past what the run had read, or 9 bytes of the part already copied
// written over in place. The run must refuse with 70 and leave the log as
// the mail program left it. The system's wait for a lease holder is cut to
// a second, since a stopped run cannot give its lease up.
TEST_P(CommitRace, ALogChangedWhileTheRunIsStoppedMidCopyIsRefused) {
  const LeaseBreakTime shortWait(1);
  if (!shortWait.held()) GTEST_SKIP() << shortWait.why();
  onOneDay([&](std::chrono::sys_days today) {
    const TwoRunLog log = logOf(64, today);
    const struct {
      const char* what;
      bool truncate;
    } changes[] = {{"cut short and written again", true}, {"9 bytes written over in place", false}};
    for (const auto& change : changes) {
      SCOPED_TRACE(change.what);
      int stoppedRounds = 0;
      int refused = 0;
      int linesLost = 0;
      for (int attempt = 0; attempt < 6 && stoppedRounds < 2; ++attempt) {
        clearDirectory();
        writeFile(this->log(), log.original);
        const pid_t run = spawnInBackground({pravenBinary(), "30"}, disk_.path());
        // Into the copy of the kept half: the cutoff run is in the middle.
        const auto past = static_cast<int64_t>(log.original.size() * 6 / 10);
        int64_t read = 0;
        while ((read = bytesReadBy(run)) >= 0 && read < past) {
        }
        kill(run, SIGSTOP);
        while (!isStopped(run) && bytesReadBy(run) >= 0) {
        }
        read = bytesReadBy(run);
        if (read < 0 || read >= static_cast<int64_t>(log.original.size())) {
          kill(run, SIGCONT);
          waitForExit(run);
          continue;  // the copy was over before the stop
        }
        ++stoppedRounds;
        std::string expected;
        if (!changeTheLog(this->log(), change.truncate, log, read, expected)) return;
        kill(run, SIGCONT);
        const int exitCode = waitForExit(run);
        const std::string now = readFile(this->log());
        refused += exitCode == 70 ? 1 : 0;
        const int lost = changedLinesLost(now, expected, change.truncate);
        linesLost += lost;
        EXPECT_EQ(exitCode, 70);
        EXPECT_EQ(lost, 0);
        EXPECT_TRUE(now == expected) << "the log is not as the mail program left it";
        EXPECT_EQ(filesIn(disk_.path()).size(), 1u) << "more than the log is left";
      }
      EXPECT_GT(stoppedRounds, 0) << "the run was never stopped mid-copy";
      std::printf("[ figures  ] %s, %s: %d runs stopped mid-copy, %d refused; %d lines lost\n",
                  nameOf(GetParam()), change.what, stoppedRounds, refused, linesLost);
    }
  });
}

INSTANTIATE_TEST_SUITE_P(FileSystems, CommitRace,
                         ::testing::Values(ScratchKind::kTmpfs, ScratchKind::kExt4),
                         [](const auto& info) { return std::string(nameOf(info.param)); });

}  // namespace
}  // namespace testing_support
