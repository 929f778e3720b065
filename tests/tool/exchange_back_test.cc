// The real binary under strace, as root on tmpfs and on the disk, held at
// the entry of the exchange that would put the old log back under its
// name, after the run has asked whether anyone waits on the new log: a
// process opens the log during that hold, so that its open reached the new
// log and waits on its lease. Each failure that leads to the exchange back
// is met so: a writer late to reopen, a take-over of a late writer's lines
// whose sync fails, and lines that cannot be taken over. Every line that
// process writes must stand in a file that is still there, and the report
// must say which file is the log and what the other holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/log_dates.h"
#include "fixtures/two_run_log.h"
#include "support/lease_break_time.h"
#include "support/line_writer.h"
#include "support/run_binary.h"
#include "support/same_day.h"
#include "support/temp_dir.h"
#include "support/tmux_session.h"
#include "support/traced_runs.h"

namespace testing_support {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// How long strace holds the run at the entry of each renameat2 it is told
// to: ample for the test's look and its writer's open, well within the
// system's break time for a lease (45 s by default), which the test keeps.
constexpr int kHoldMicroseconds = 2000000;

uint64_t inodeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
}

// The call `pid` is in, as /proc/PID/syscall gives its number; -1 when it
// runs, or cannot be looked at.
long callOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  if (!(in >> number)) return -1;
  return number;
}

// Whether `pid` stands at a renameat2 while the log's name holds the file
// `logInode`: seen so at two looks 20 ms apart, since one that strace does
// not hold leaves the call within microseconds.
bool heldAtRename(pid_t pid, const std::string& log, uint64_t logInode) {
  const auto there = [&] { return callOf(pid) == SYS_renameat2 && inodeOf(log) == logInode; };
  return waitFor(
      [&] {
        if (!there()) return false;
        std::this_thread::sleep_for(milliseconds(20));
        return there();
      },
      seconds(60));
}

// Whether another process's open waits on a lease on the file `inode`, as
// /proc/locks shows it (the holder's lease "BREAKING").
bool leaseBreaking(uint64_t inode) {
  std::ifstream in("/proc/locks");
  const std::string file = ":" + std::to_string(inode) + " ";
  for (std::string line; std::getline(in, line);) {
    if (line.find("LEASE") != std::string::npos && line.find("BREAKING") != std::string::npos &&
        line.find(file) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// A process of the mail program that opens the log once, appends `line`
// and closes it, on a thread of the test's own: its open may wait on the
// run's lease. Joined at the end of its scope.
class OneLineWriter {
 public:
  OneLineWriter(std::string log, std::string line)
      : thread_([this, log = std::move(log), line = std::move(line)] {
          const int fd = open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
          written_ = fd >= 0 && write(fd, line.data(), line.size()) == std::ssize(line);
          if (fd >= 0) close(fd);
        }) {}
  ~OneLineWriter() {
    if (thread_.joinable()) thread_.join();
  }
  OneLineWriter(const OneLineWriter&) = delete;
  OneLineWriter& operator=(const OneLineWriter&) = delete;

  // Waits for it; whether its line was written.
  bool finish() {
    if (thread_.joinable()) thread_.join();
    return written_;
  }

 private:
  bool written_ = false;
  std::thread thread_;
};

// `praven 30` in `directory` under strace, held at the entry of its first
// two renameat2 calls (the exchange, and the exchange back where one
// follows), with the injections `more`, in the environment `settings`,
// on a thread of the test's own; the run's pid, once the shell that execs
// it has said it.
class HeldRun {
 public:
  HeldRun(const std::string& directory, const std::string& pidFile,
          const std::vector<std::string>& more, const std::vector<std::string>& settings) {
    std::vector<std::string> words = {
        "/usr/bin/strace", "-o", "/dev/null", "-e",
        "inject=renameat2:delay_enter=" + std::to_string(kHoldMicroseconds) + ":when=1..2"};
    words.insert(words.end(), more.begin(), more.end());
    words.insert(words.end(),
                 {"/bin/sh", "-c", "echo $$ > " + pidFile + "; exec \"$0\" 30", pravenBinary()});
    std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "ASAN_OPTIONS=detect_leaks=0"};
    environment.insert(environment.end(), settings.begin(), settings.end());
    thread_ = std::thread([this, words, directory, environment] {
      result_ = spawnCaptured(words, directory, environment);
    });
    waitFor([&] { return !readIfThere(pidFile).value_or("").empty(); }, seconds(30));
    const std::string pid = readIfThere(pidFile).value_or("");
    pid_ = pid.empty() ? 0 : std::stoi(pid);
  }
  ~HeldRun() {
    if (thread_.joinable()) thread_.join();
  }
  HeldRun(const HeldRun&) = delete;
  HeldRun& operator=(const HeldRun&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }
  // Waits for its end: the exit code (-1 when it did not exit), and its
  // report in `output`.
  int finish(std::string& output) {
    thread_.join();
    output = result_.output;
    return WIFEXITED(result_.status) ? WEXITSTATUS(result_.status) : -1;
  }

 private:
  std::thread thread_;
  SpawnResult result_;
  pid_t pid_ = 0;
};

// How many whole CR LF lines of `texts` are exactly `line` (its CR LF
// included).
int copiesOf(const std::vector<std::string>& texts, const std::string& line) {
  int copies = 0;
  for (const std::string& text : texts) {
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
      if (at == 0 || (at >= 2 && text.compare(at - 2, 2, "\r\n") == 0)) ++copies;
    }
  }
  return copies;
}

// `text` without the lines that begin with one of `prefixes`.
std::string without(const std::string& text, const std::vector<std::string>& prefixes) {
  std::string kept;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\r\n", at);
    end = end == std::string::npos ? text.size() : end + 2;
    const std::string line = text.substr(at, end - at);
    bool theirs = false;
    for (const std::string& prefix : prefixes) theirs = theirs || line.starts_with(prefix);
    if (!theirs) kept += line;
    at = end;
  }
  return kept;
}

// One way to the exchange back.
struct Way {
  const char* name;
  // A writer that keeps the log open and never reopens it, the run told
  // to wait for its reopen: the wait runs out.
  bool lateToReopen;
  // The line a writer appends that opens the log as the names are
  // exchanged (its open waits on the old log's lease): empty for none.
  std::string lateLine;
  // The take-over's sync of the new log fails with EIO.
  bool syncFails;
  int exitCode;
  std::string reason;  // a line the report holds before its notes
  std::string writes;  // what the note says of the writer of the new log
};

class ExchangeBack : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to look at the held run in /proc";
    if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
    if (!breakTime_.held()) GTEST_SKIP() << breakTime_.why();
    withoutLeakCheckerInChildren();
  }

  // The fsyncs a run makes before its exchange, on this file system: the
  // next one, with a late writer, is the sync of its take-over.
  int syncsBeforeTheExchange(const std::string& original) {
    TempDir probe(false, GetParam());
    writeFile(probe.file("quolex.log"), original);
    const std::string trace = probe.path() + ".trace";
    const SpawnResult run = spawnCaptured(
        {"/usr/bin/strace", "-o", trace, "-e", "trace=fsync,renameat2", pravenBinary(), "30"},
        probe.path(), {"PATH=/usr/bin:/bin", "ASAN_OPTIONS=detect_leaks=0"});
    EXPECT_EQ(run.status, 0) << run.output;
    std::istringstream calls(readIfThere(trace).value_or(""));
    std::remove(trace.c_str());
    int syncs = 0;
    for (std::string call; std::getline(calls, call);) {
      if (call.find("RENAME_EXCHANGE") != std::string::npos) return syncs;
      if (call.starts_with("fsync(")) ++syncs;
    }
    ADD_FAILURE() << "no exchange in the clean run";
    return 0;
  }

  // One way to the exchange back, with a process that opens the log during
  // the hold there.
  void expectKept(const Way& way, int syncs) {
    TempDir parent(false, GetParam());
    const std::string directory = parent.file("logs");
    std::filesystem::create_directory(directory);
    const std::string path = directory + "/quolex.log";
    const std::string privateName = directory + "/.quolex.log.new";
    writeFile(path, log_.original);
    const uint64_t oldInode = inodeOf(path);

    std::optional<LineWriter> keeper;
    std::vector<std::string> settings;
    if (way.lateToReopen) {
      keeper.emplace(path, WriterKind::kKeepsOpen, "keeper ");
      ASSERT_TRUE(keeper->waitUntilWriting());
      settings = {"PRAVEN_REOPEN=wait", "PRAVEN_REOPEN_WAIT=0.1"};
    }
    std::vector<std::string> more;
    if (way.syncFails) {
      more = {"-e", "inject=fsync:error=EIO:when=" + std::to_string(syncs + 1)};
    }
    HeldRun run(directory, parent.file("pid"), more, settings);
    ASSERT_NE(run.pid(), 0) << "the run never started";

    // At the exchange: a late writer's open waits on the old log's lease.
    std::optional<OneLineWriter> late;
    if (!way.lateLine.empty()) {
      ASSERT_TRUE(heldAtRename(run.pid(), path, oldInode)) << "never held at the exchange";
      late.emplace(path, way.lateLine);
      EXPECT_TRUE(waitFor([&] { return leaseBreaking(oldInode); }))
          << "the late writer's open did not wait on the old log";
    }
    // At the exchange back, after the run asked whether anyone waits on
    // the new log: an open that reaches it now waits on its lease.
    ASSERT_TRUE(waitFor([&] { return inodeOf(path) != oldInode; }, seconds(60)))
        << "the names were never exchanged";
    const uint64_t newInode = inodeOf(path);
    ASSERT_TRUE(heldAtRename(run.pid(), path, newInode)) << "never held at the exchange back";
    OneLineWriter opener(path, "opener line\r\n");
    EXPECT_TRUE(waitFor([&] { return leaseBreaking(newInode); }))
        << "the writer's open did not wait on the new log";

    std::string output;
    const int exitCode = run.finish(output);
    EXPECT_TRUE(opener.finish());
    if (late) {
      EXPECT_TRUE(late->finish());
    }
    const int kept = keeper ? keeper->stop() : 0;

    // Every line of every writer is in a file that is there.
    std::vector<std::string> texts;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
      texts.push_back(readFile(entry.path().string()));
    EXPECT_EQ(copiesOf(texts, "opener line\r\n"), 1) << "the line of the open at the exchange back";
    if (!way.lateLine.empty()) {
      EXPECT_GE(copiesOf(texts, way.lateLine), 1) << "the late line";
    }
    if (keeper) {
      const WriterLineCount count = countWriterLines(texts, "keeper ", kept);
      EXPECT_EQ(count.lost, 0) << "of " << kept << " lines of the writer that kept the log open";
    }

    // The report: the new log is the log, the whole old one is under its
    // private name, and from the byte the note names on it holds what the
    // log lacks.
    EXPECT_EQ(exitCode, way.exitCode) << output;
    EXPECT_NE(output.find(way.reason), std::string::npos) << output;
    std::string writes = way.writes;
    writes.replace(writes.find("LOG"), 3, path);
    const std::string whole = "The whole of " + path + " is in " + privateName + "\r\n";
    const std::string gap = writes + "; what " + privateName + " holds from byte ";
    const size_t at = output.find(whole + gap);
    ASSERT_NE(at, std::string::npos) << output;
    EXPECT_TRUE(output.ends_with(" on is not in it\r\n")) << output;
    const size_t from = std::stoul(output.substr(at + whole.size() + gap.size())) - 1;
    const std::string now = readFile(path);
    const std::string old = readIfThere(privateName).value_or("");
    ASSERT_LE(from, old.size());
    const std::vector<std::string> writers = {"keeper ", "opener ", "late"};
    EXPECT_TRUE(without(now, writers) == log_.trimmed) << "the log is not the trim";
    EXPECT_TRUE(without(old, writers) == log_.original) << "the old log is not whole";
    EXPECT_EQ(copiesOf({now}, "opener line\r\n"), 1);
    const std::vector<std::string> joined = {now + old.substr(from)};
    if (!way.lateLine.empty()) {
      EXPECT_EQ(copiesOf(joined, way.lateLine), 1);
    }
    if (keeper) {
      EXPECT_EQ(countWriterLines(joined, "keeper ", kept).lost, 0);
    }
    EXPECT_FALSE(fileExists(directory + "/quolex.bak"));
  }

  SteadyLeaseBreakTime breakTime_;
  TwoRunLog log_;  // made for the day of each attempt
};

// Held just before the exchange back, a process opens the log: its line is
// in the log once the run is over, and the report says where the whole
// old log is, and from which byte it holds what the log lacks.
TEST_P(ExchangeBack, AnOpenJustBeforeTheExchangeBackKeepsItsLine) {
  const Way ways[] = {
      {"a writer late to reopen", true, "", false, 70, "did not reopen it within 0.1 s",
       "Lines that another process wrote to LOG follow the trim"},
      {"a take-over whose sync fails", false, "late line\r\n", true, 57, "Device I/O error",
       "A process that opened LOG writes there, after the trim"},
      {"lines that cannot be taken over", false, std::string("late\0line\r\n", 11), false, 70,
       "cannot be taken over as whole lines",
       "A process that opened LOG writes there, after the trim"},
  };
  onOneDay([&](std::chrono::sys_days today) {
    log_ = twoRunLog(today, 800);
    const int syncs = syncsBeforeTheExchange(log_.original);
    for (const Way& way : ways) {
      SCOPED_TRACE(way.name);
      expectKept(way, syncs);
    }
  });
}

INSTANTIATE_TEST_SUITE_P(FileSystems, ExchangeBack, ::testing::Values("/dev/shm", "/var/tmp"),
                         [](const auto& info) {
                           return std::string(info.param) == "/dev/shm" ? "tmpfs" : "disk";
                         });

}  // namespace
}  // namespace testing_support
