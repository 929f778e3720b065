// The real binary against a process that opens the log for writing during
// the copy, edits it in place and closes it before the run's commit
// lease is granted: as root on a tmpfs and an ext4 image of the test's
// own, with strace holding the run at the call where the edit is to come.
// The run must refuse with 70 and leave the log byte for byte as the
// writer left it; it may never exit 0 with the edit lost, nor put the
// edit's NULs in the new log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/log_dates.h"
#include "fixtures/two_run_log.h"
#include "support/lease_break_time.h"
#include "support/run_binary.h"
#include "support/same_day.h"
#include "support/scratch_mount.h"
#include "support/temp_dir.h"
#include "support/tmux_session.h"
#include "support/traced_runs.h"

namespace testing_support {
namespace {

// The run's pause: a 32-bit C library may make either call, by the kernel
// it finds, and strace counts the two apart, so the one made is held.
#ifdef SYS_clock_nanosleep_time64
constexpr std::array<long, 2> kPauseCalls = {SYS_clock_nanosleep, SYS_clock_nanosleep_time64};
constexpr const char* kPauseName = "clock_nanosleep,clock_nanosleep_time64";
#else
constexpr std::array<long, 1> kPauseCalls = {SYS_clock_nanosleep};
constexpr const char* kPauseName = "clock_nanosleep";
#endif

// Plain text of the same length as what it covers.
constexpr std::string_view kPlainEdit = "EDITED!!!";
// What the line rules would change: NULs and a lone CR.
constexpr std::string_view kRuledEdit{"QZ\0\0\0\0\0\0\0\rZQ", 12};

// A log of about 8 MB whose kept part begins on a 4 KiB boundary, so that
// the copy of its kept part goes through the system's copy of the file.
std::string alignedLog(std::chrono::sys_days today) {
  const TwoRunLog two = twoRunLog(today, 60000);
  std::string dropped = two.original.substr(0, two.original.size() - two.trimmed.size());
  size_t pad = (4096 - dropped.size() % 4096) % 4096;
  if (pad < 3) pad += 4096;
  dropped += std::string(pad - 2, 'x') + "\r\n";
  return dropped + two.trimmed;
}

// The call that `process` is in, from /proc, and its arguments; nothing
// while it runs.
std::optional<std::vector<unsigned long long>> callOf(pid_t process) {
  const std::optional<std::string> text =
      readIfThere("/proc/" + std::to_string(process) + "/syscall");
  if (!text || text->starts_with("running") || text->empty()) return std::nullopt;
  std::vector<unsigned long long> words;
  size_t at = 0;
  while (at < text->size()) {
    size_t used = 0;
    words.push_back(std::stoull(text->substr(at), &used, 0));
    at += used;
    while (at < text->size() && (*text)[at] == ' ') ++at;
    if (at < text->size() && (*text)[at] == '\n') break;
  }
  return words;
}

// Waits until `process` is in the call numbered `call`; its arguments.
template <size_t N>
std::optional<std::vector<unsigned long long>> heldAt(pid_t process,
                                                      const std::array<long, N>& calls) {
  std::optional<std::vector<unsigned long long>> words;
  const bool held = waitFor(
      [&] {
        words = callOf(process);
        return words && !words->empty() && std::ranges::any_of(calls, [&](long call) {
                 return (*words)[0] == static_cast<unsigned long long>(call);
               });
      },
      std::chrono::seconds(60));
  return held ? words : std::nullopt;
}

std::optional<std::vector<unsigned long long>> heldAt(pid_t process, long call) {
  return heldAt(process, std::array<long, 1>{call});
}

// The 8 bytes at `address` in `process`'s memory: the offset that a
// copy_file_range is given by pointer.
std::optional<uint64_t> offsetIn(pid_t process, unsigned long long address) {
  const int memory = open(("/proc/" + std::to_string(process) + "/mem").c_str(), O_RDONLY);
  if (memory < 0) return std::nullopt;
  uint64_t offset = 0;
  const bool got = pread(memory, &offset, sizeof offset, static_cast<off_t>(address)) ==
                   static_cast<ssize_t>(sizeof offset);
  close(memory);
  return got ? std::optional<uint64_t>(offset) : std::nullopt;
}

// The names in `directory` but the file system's own lost+found.
std::vector<std::string> namesIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (entry.path().filename() != "lost+found") names.push_back(entry.path().filename().string());
  }
  return names;
}

class InPlaceEdit : public ::testing::TestWithParam<ScratchKind> {
 protected:
  void SetUp() override {
    if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
    if (!disk_.mounted()) GTEST_SKIP() << disk_.why();
    // The run is held for seconds with its lease: the system must not end
    // the lease meanwhile.
    if (!systemWait_.held()) GTEST_SKIP() << systemWait_.why();
    withoutLeakCheckerInChildren();
  }

  // Starts the run under strace with `holds` (strace's -e arguments); the
  // run's own pid, read from the shell that execs it.
  pid_t start(const std::vector<std::string>& holds) {
    std::remove(pidFile_.c_str());
    std::vector<std::string> words{"/usr/bin/strace", "-f", "-o", "/dev/null"};
    for (const std::string& hold : holds) words.insert(words.end(), {"-e", hold});
    words.insert(words.end(),
                 {"/bin/sh", "-c", "echo $$ > \"$1\"; exec \"$0\" 30", pravenBinary(), pidFile_});
    tracer_ = spawnInBackground(words, disk_.path());
    pid_t run = 0;
    waitFor([&] {
      const std::string pid = readIfThere(pidFile_).value_or("");
      if (pid.empty() || pid.back() != '\n') return false;
      run = std::stoi(pid);
      return true;
    });
    return run;
  }

  // Opens the log for writing from another thread once the run is held
  // at its first flistxattr, before the copy, with its lease held: the open
  // breaks the lease and goes through once the run goes on.
  int openDuringTheCopy(pid_t run) {
    if (!heldAt(run, SYS_flistxattr)) return -1;
    std::future<int> opened =
        std::async(std::launch::async, [&] { return open(log().c_str(), O_WRONLY); });
    if (opened.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return -1;
    return opened.get();
  }

  [[nodiscard]] std::string log() const { return disk_.file("quolex.log"); }

  // Through `writer`, 9 bytes of plain text over a line three quarters into
  // `original`, which the log holds; the writer then closes the log, and the
  // run must refuse.
  void expectEditRefused(int writer, const std::string& original) {
    std::string edited = original;
    const size_t line = edited.find(kFillerLine, edited.size() * 3 / 4);
    edited.replace(line, kPlainEdit.size(), kPlainEdit);
    ASSERT_EQ(pwrite(writer, kPlainEdit.data(), kPlainEdit.size(), static_cast<off_t>(line)),
              static_cast<ssize_t>(kPlainEdit.size()));
    close(writer);
    expectRefused(edited);
  }

  // The run's exit, and the log and directory as the edit left them.
  void expectRefused(const std::string& edited) {
    const int exitCode = waitForExit(tracer_);
    const std::string now = readFile(log());
    EXPECT_EQ(exitCode, 70);
    EXPECT_TRUE(now == edited) << "the log is not as the writer left it";
    EXPECT_EQ(namesIn(disk_.path()), std::vector<std::string>{"quolex.log"});
    EXPECT_EQ(now.find('\0'), edited.find('\0'));
  }

  ScratchMount disk_{GetParam()};
  LeaseBreakLock systemWait_{LeaseBreakLock::Kind::kShared, std::chrono::seconds(300)};
  TempDir elsewhere_;
  std::string pidFile_ = elsewhere_.file("pid");
  pid_t tracer_ = -1;
};

// The writer opens the log during the copy, the run goes on to its commit
// and retries its lease there while the writer holds the log; the writer
// writes 9 bytes of plain text over a kept line in place and closes the
// log while the run is held at a pause of that retry (the first, one in
// the middle, one near its end). Each edit is refused.
TEST_P(InPlaceEdit, AnEditBeforeTheCommitLeaseIsRefused) {
  onOneDay([&](std::chrono::sys_days today) {
    const TwoRunLog two = twoRunLog(today, 20000);
    for (const int pause : {1, 40, 90}) {
      SCOPED_TRACE("at the lease retry's pause " + std::to_string(pause));
      writeFile(log(), two.original);
      const pid_t run = start({"inject=flistxattr:delay_enter=1000000:when=1",
                               std::string("inject=") + kPauseName +
                                   ":delay_enter=1500000:when=" + std::to_string(pause)});
      ASSERT_GT(run, 0);
      const int writer = openDuringTheCopy(run);
      ASSERT_GE(writer, 0);
      ASSERT_TRUE(heldAt(run, kPauseCalls)) << "the run never retried its lease";
      expectEditRefused(writer, two.original);
    }
  });
}

// The writer opens the log during the copy and, while the run is held at
// its third copy_file_range (the bytes it copies checked in the run's
// buffer, not yet copied), writes NULs and a lone CR into them in place,
// then closes the log. The run refuses; no NUL reaches a trimmed log.
TEST_P(InPlaceEdit, NulsWrittenBetweenABlocksCheckAndItsCopyAreRefused) {
  onOneDay([&](std::chrono::sys_days today) {
    const std::string original = alignedLog(today);
    writeFile(log(), original);
    const pid_t run = start({"inject=flistxattr:delay_enter=1000000:when=1",
                             "inject=copy_file_range:delay_enter=1500000:when=3"});
    ASSERT_GT(run, 0);
    const int writer = openDuringTheCopy(run);
    ASSERT_GE(writer, 0);
    const std::optional<std::vector<unsigned long long>> copy = heldAt(run, SYS_copy_file_range);
    ASSERT_TRUE(copy && copy->size() > 5) << "the run never copied through the system";
    const std::optional<uint64_t> from = offsetIn(run, (*copy)[2]);
    ASSERT_TRUE(from);
    const size_t line = original.find(kFillerLine, static_cast<size_t>(*from) + 1024);
    ASSERT_LT(line + kRuledEdit.size(), *from + (*copy)[5]) << "the copy is shorter than a block";
    std::string edited = original;
    edited.replace(line, kRuledEdit.size(), kRuledEdit);
    ASSERT_EQ(pwrite(writer, kRuledEdit.data(), kRuledEdit.size(), static_cast<off_t>(line)),
              static_cast<ssize_t>(kRuledEdit.size()));
    close(writer);
    expectRefused(edited);
  });
}

// A writer whose open waits on the old log as the names are exchanged is
// let in there; it writes 9 bytes over a kept line in place and closes the
// log while the run retries the lease that ends the take-over of its
// lines. The run goes back: the log is as the writer left it.
TEST_P(InPlaceEdit, AnEditByAWriterLetInAtTheExchangeIsRefused) {
  onOneDay([&](std::chrono::sys_days today) {
    const TwoRunLog two = twoRunLog(today, 20000);
    writeFile(log(), two.original);
    const pid_t run = start({"inject=renameat2:delay_enter=1000000:when=1",
                             std::string("inject=") + kPauseName + ":delay_enter=1500000:when=1"});
    ASSERT_GT(run, 0);
    ASSERT_TRUE(heldAt(run, SYS_renameat2)) << "the run never exchanged the names";
    std::future<int> opened =
        std::async(std::launch::async, [&] { return open(log().c_str(), O_WRONLY); });
    ASSERT_EQ(opened.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const int writer = opened.get();
    ASSERT_GE(writer, 0);
    ASSERT_TRUE(heldAt(run, kPauseCalls)) << "the run never retried its lease";
    expectEditRefused(writer, two.original);
  });
}

// Kept parts that the line rules give back as they stand, with their
// special bytes where the commit's check ends one block and begins the
// next (1 MiB into the kept part, a multiple of its blocks): after a
// writer opened the log during the copy and closed it untouched, each is
// trimmed, as it is.
TEST_P(InPlaceEdit, KeptBytesThatTheRulesKeepAreTrimmedAfterABreak) {
  onOneDay([&](std::chrono::sys_days today) {
    constexpr size_t kEdge = 1024 * 1024;
    const struct {
      const char* what;
      std::string bytes;  // what stands from `before` bytes ahead of the edge on
      size_t before;
    } cases[] = {
        {"a CR at a block's end, its LF at the next one's start", "CR\r\nLF\r\n", 3},
        {"a line of 30,000 bytes across the edge", std::string(30000, 'y') + "\r\n", 15000},
        {"LFs alone and an LF before a CR inside lines", "a\nb\n\rc\r\nd\n\r\n\r\n", 4},
        {"a Ctrl-Z at a line start, with NULs and a lone CR behind it",
         std::string("\x1a after\0the\rmark\r\n", 18), 0},
    };
    const TwoRunLog two = twoRunLog(today, 1000);
    const std::string dropped = two.original.substr(0, two.original.size() - two.trimmed.size());
    for (const auto& shape : cases) {
      SCOPED_TRACE(shape.what);
      std::string kept = two.trimmed;
      const size_t edgeStart = kEdge - shape.before;
      while (edgeStart - kept.size() >= kFillerLine.size() + 3) kept += kFillerLine;
      kept += std::string(edgeStart - kept.size() - 2, 'p') + "\r\n";
      kept += shape.bytes;
      // Bytes behind a Ctrl-Z are the end of the log; other lines go on.
      if (shape.bytes.front() != '\x1a') {
        for (int i = 0; i < 100; ++i) kept += kFillerLine;
      }
      writeFile(log(), dropped + kept);
      const pid_t run = start({"inject=flistxattr:delay_enter=1000000:when=1"});
      ASSERT_GT(run, 0);
      const int writer = openDuringTheCopy(run);
      ASSERT_GE(writer, 0);
      close(writer);
      EXPECT_EQ(waitForExit(tracer_), 0);
      EXPECT_TRUE(readFile(log()) == kept) << "the log is not the kept part as it stood";
    }
  });
}

INSTANTIATE_TEST_SUITE_P(FileSystems, InPlaceEdit,
                         ::testing::Values(ScratchKind::kTmpfs, ScratchKind::kExt4),
                         [](const auto& info) { return std::string(nameOf(info.param)); });

}  // namespace
}  // namespace testing_support
