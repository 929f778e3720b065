// The real binary trimming a log that a live mail program writes, on tmpfs
// and on the disk: whatever the writer does, each of its lines is in the
// log exactly once, in order, after all of the log's own lines, and those
// are the exact trim (exit 0) or exactly the log as it was (exit 70).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/log_dates.h"
#include "fixtures/two_run_log.h"
#include "support/child_end.h"
#include "support/lease_break_time.h"
#include "support/line_writer.h"
#include "support/new_log.h"
#include "support/run_binary.h"
#include "support/same_day.h"
#include "support/temp_dir.h"

namespace testing_support {
namespace {

constexpr std::string_view kWriterLine = "writer line ";

enum class Writer {
  kKeepsOpen,        // opens the log once, before the run, and appends a line every millisecond
  kReopensEachLine,  // opens, appends one line and closes, every millisecond
  kStartsDuringRun,  // like kKeepsOpen, but opens the log at a random moment of the run
  kReader,           // only holds the log open for reading
};

// What the writer process and the test share.
struct Shared {
  std::atomic<int> written{0};  // lines the writer has written, each whole
  std::atomic<bool> stop{false};
  std::atomic<bool> started{false};
};

void writeLine(int fd, int number) {
  const std::string line = std::string(kWriterLine) + std::to_string(number) + "\r\n";
  if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(3);
}

// The writer's whole life, in a process of its own.
[[noreturn]] void runWriter(Writer kind, const std::string& log, Shared& shared, int delayMs) {
  if (kind == Writer::kStartsDuringRun) usleep(static_cast<useconds_t>(delayMs) * 1000);
  int fd = -1;
  if (kind != Writer::kReopensEachLine) {
    fd = open(log.c_str(), kind == Writer::kReader ? O_RDONLY : O_WRONLY | O_APPEND);
    if (fd < 0) _exit(2);
  }
  shared.started = true;
  while (!shared.stop) {
    if (kind == Writer::kReopensEachLine) {
      fd = open(log.c_str(), O_WRONLY | O_APPEND);
      if (fd < 0) _exit(2);
    }
    if (kind != Writer::kReader) {
      writeLine(fd, shared.written + 1);
      shared.written.fetch_add(1);
    }
    if (kind == Writer::kReopensEachLine) close(fd);
    usleep(1000);
  }
  _exit(0);
}

// A log of about `megabytes` for `today`, its cutoff run in the middle.
TwoRunLog logOf(int megabytes, std::chrono::sys_days today) {
  const size_t bytes = static_cast<size_t>(megabytes) * 1024 * 1024;
  return twoRunLog(today, bytes / 2 / kFillerLine.size());
}

struct Round {
  int exitCode;
  int written;
  pid_t writer;
  std::string output;
};

// One run with a writer of `kind` beside it; checks the log afterwards.
Round runRound(const TempDir& dir, const TwoRunLog& log, Writer kind,
               const std::vector<std::string>& prefix = {}) {
  writeFile(dir.file("quolex.log"), log.original);
  auto* shared = static_cast<Shared*>(
      mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  new (shared) Shared;
  std::mt19937 random(std::random_device{}());
  const int delay = static_cast<int>(random() % 60);
  const pid_t test = getpid();
  const pid_t writer = fork();
  if (writer == 0) {
    endWithTheTest(test);
    runWriter(kind, dir.file("quolex.log"), *shared, delay);
  }
  while (kind != Writer::kStartsDuringRun && !shared->started) usleep(100);
  std::vector<std::string> words = prefix;
  words.push_back(pravenBinary());
  words.push_back("30");
  // The leak checker of a sanitizer build cannot work under strace.
  const SpawnResult run =
      spawnCaptured(words, dir.path(), {"PATH=/usr/bin:/bin", "ASAN_OPTIONS=detect_leaks=0"});
  usleep(20000);  // a few more lines after the run
  shared->stop = true;
  int status = 0;
  waitpid(writer, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer status " << status;
  Round round{WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1, shared->written.load(), writer,
              run.output};
  munmap(shared, sizeof(Shared));

  const std::vector<std::string> lines = linesOf(readFile(dir.file("quolex.log")));
  std::vector<std::string> own;
  int nextWriterLine = 1;
  bool writerSeen = false;
  for (const std::string& line : lines) {
    if (line.rfind(kWriterLine, 0) == 0) {
      writerSeen = true;
      EXPECT_EQ(line, std::string(kWriterLine) + std::to_string(nextWriterLine))
          << "a writer line lost, doubled or out of order";
      ++nextWriterLine;
    } else {
      EXPECT_FALSE(writerSeen) << "a writer line inside the log's own lines";
      own.push_back(line);
    }
  }
  EXPECT_EQ(nextWriterLine - 1, round.written) << "writer lines lost";
  if (round.exitCode == 0) {
    EXPECT_TRUE(own == linesOf(log.trimmed)) << "not the exact trim";
  } else {
    EXPECT_EQ(round.exitCode, 70) << run.output;
    EXPECT_TRUE(own == linesOf(log.original)) << "not the log as it was";
  }
  EXPECT_FALSE(fileExists(dir.file("quolex.bak")));
  EXPECT_FALSE(fileExists(dir.file(".quolex.log.new")));
  return round;
}

class LiveWriter : public ::testing::TestWithParam<const char*> {
 protected:
  // One round, in an emptied directory, on a log of 32 MB written for the
  // day the round runs on.
  Round roundOf(Writer kind, const std::vector<std::string>& prefix = {}) {
    return onOneDay([&](std::chrono::sys_days today) {
      dir.clear();
      return runRound(dir, logOf(32, today), kind, prefix);
    });
  }

  // One open of the new log under its private name with `flags`, where a
  // run that names it is to end with `exitCodeIfNamed`; on a log for `today`.
  void openTheNewLogUnderItsPrivateName(int flags, int exitCodeIfNamed,
                                        std::chrono::sys_days today) {
    const TwoRunLog small = logOf(1, today);
    writeFile(dir.file("quolex.log"), small.original);
    const std::string privateName = dir.file(".quolex.log.new");
    const pid_t opener = fork();
    if (opener == 0) {
      // Bounded: a run that finds no cutoff run makes no new log.
      for (int waited = 0; newLogPath(dir.path()).empty(); ++waited) {
        if (waited == 60000) _exit(5);
        usleep(1000);
      }
      usleep(200000);  // into the held sync
      if (newLogIsUnnamed(dir.path())) _exit(fileExists(privateName) ? 4 : 3);
      const int fd = open(privateName.c_str(), flags);
      if (fd < 0) _exit(2);
      if ((flags & O_ACCMODE) != O_RDONLY) writeLine(fd, 1);
      _exit(0);
    }
    const SpawnResult run =
        spawnCaptured({"/usr/bin/strace", "-o", "/dev/null", "-e",
                       "inject=fsync:delay_enter=1000000:when=1", pravenBinary(), "30"},
                      dir.path(), {"PATH=/usr/bin:/bin", "ASAN_OPTIONS=detect_leaks=0"});
    int status = 0;
    waitpid(opener, &status, 0);
    const bool unnamed = WIFEXITED(status) && WEXITSTATUS(status) == 3;
    EXPECT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || unnamed))
        << "opener status " << status;
    const int exitCode = unnamed ? 0 : exitCodeIfNamed;
    ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
    EXPECT_EQ(WEXITSTATUS(run.status), exitCode) << run.output;
    EXPECT_EQ(readFile(dir.file("quolex.log")), exitCode == 0 ? small.trimmed : small.original);
    EXPECT_FALSE(fileExists(dir.file("quolex.bak")));
    EXPECT_FALSE(fileExists(privateName));
  }

  TempDir dir{false, GetParam()};
};

TEST_P(LiveWriter, AWriterThatKeepsTheLogOpenRefusesTheRun) {
  const Round round = roundOf(Writer::kKeepsOpen);
  EXPECT_EQ(round.exitCode, 70);
  EXPECT_GT(round.written, 0);
  // The report says who: the process, by its number and its command.
  const std::string line = "Process " + std::to_string(round.writer) + " (live_writer_tes) has " +
                           dir.file("quolex.log") + " open for writing\r\n";
  EXPECT_TRUE(round.output.ends_with(line)) << round.output;
}

TEST_P(LiveWriter, AWriterThatReopensForEachLineLetsMostRunsTrim) {
  int trimmed = 0;
  constexpr int kRounds = 6;
  for (int i = 0; i < kRounds; ++i) {
    SCOPED_TRACE(i);
    trimmed += roundOf(Writer::kReopensEachLine).exitCode == 0 ? 1 : 0;
  }
  EXPECT_GT(trimmed, kRounds / 2);
}

TEST_P(LiveWriter, AWriterThatStartsDuringTheRun) {
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    roundOf(Writer::kStartsDuringRun);
  }
}

TEST_P(LiveWriter, AReaderNeverStopsTheRun) { EXPECT_EQ(roundOf(Writer::kReader).exitCode, 0); }

// The opens that race the exchange itself: the exchange is held back a
// moment, so that the writer's opens meet the old log under its lease, and
// its late lines must follow the trim.
TEST_P(LiveWriter, OpensThatRaceTheExchange) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  int trimmed = 0;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Round round = roundOf(
        Writer::kReopensEachLine,
        {"/usr/bin/strace", "-o", "/dev/null", "-e", "inject=renameat2:delay_enter=100000:when=1"});
    trimmed += round.exitCode == 0 ? 1 : 0;
  }
  EXPECT_GT(trimmed, 0);
}

// A process that opens the new log under its private name while the run
// holds it back, in the sync before the exchange: a reader waits and the
// run trims; a writer could write into the log, so the run refuses and the
// log is as it was. Where the run makes the new log without a name, there
// is no name to open until it is complete, and the run trims.
TEST_P(LiveWriter, AnOpenOfTheNewLogUnderItsPrivateName) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  const struct {
    int flags;
    int exitCode;
  } cases[] = {{O_RDONLY, 0}, {O_WRONLY | O_APPEND, 70}};
  for (const auto& each : cases) {
    SCOPED_TRACE(each.flags);
    onOneDay([&](std::chrono::sys_days today) {
      dir.clear();
      openTheNewLogUnderItsPrivateName(each.flags, each.exitCode, today);
    });
    if (HasFatalFailure()) return;
  }
}

// The kernel ends a writer's wait for the new log (fs.lease-break-time)
// before the run is done with it: held two seconds at the deletion of the
// old log, with the wait cut to one. The new log is complete before it
// takes the log's name, so the writer's lines still follow the whole trim.
TEST_P(LiveWriter, TheKernelEndsTheWaitBeforeTheRunIsDone) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  const LeaseBreakTime shortWait(1);
  if (!shortWait.held()) GTEST_SKIP() << shortWait.why();
  const Round round = roundOf(
      Writer::kReopensEachLine,
      {"/usr/bin/strace", "-o", "/dev/null", "-e", "inject=unlinkat:delay_enter=2000000:when=1"});
  EXPECT_EQ(round.exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, LiveWriter, ::testing::Values("/dev/shm", "/var/tmp"),
                         [](const auto& info) {
                           return std::string(info.param) == "/dev/shm" ? "tmpfs" : "disk";
                         });

}  // namespace
}  // namespace testing_support
