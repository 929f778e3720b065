// The real binary trimming a log that writers keep open, with the setting
// that asks them to reopen it (PRAVEN_REOPEN), on tmpfs and on the disk:
// writers of the tests' own (tests/writers) append numbered lines at random
// moments of the run, and each of their lines must be in the log exactly
// once, in order, after the log's own lines, which are the exact trim
// (exit 0) or the log as it was (exit 70), nothing else left beside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fixtures/log_dates.h"
#include "fixtures/two_run_log.h"
#include "support/child_end.h"
#include "support/lease_break_time.h"
#include "support/numbered_lines.h"
#include "support/run_binary.h"
#include "support/same_day.h"
#include "support/temp_dir.h"

namespace testing_support {
namespace {

// A process whose standard output the test reads: a log writer, or the
// run itself.
class Child {
 public:
  Child(const std::vector<std::string>& words, const std::string& directory,
        const std::vector<std::string>& environment) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      const int null = open("/dev/null", O_RDONLY);
      dup2(null, STDIN_FILENO);
      if (chdir(directory.c_str()) != 0) _exit(126);
      std::vector<char*> argv;
      argv.reserve(words.size() + 1);
      for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
      argv.push_back(nullptr);
      std::vector<char*> envp;
      envp.reserve(environment.size() + 1);
      for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
      envp.push_back(nullptr);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(fds[1]);
    out_ = fds[0];
  }
  ~Child() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }
  // The next line of its output, without the line feed.
  std::string line() {
    std::string text;
    char c = 0;
    while (read(out_, &c, 1) == 1 && c != '\n') text += c;
    return text;
  }
  // Waits for the end: the exit code, or 1000 + the signal that ended it;
  // `output` gets everything it wrote since the last line read.
  int wait(std::string* output = nullptr) {
    std::string rest;
    char buffer[4096];
    for (ssize_t n; (n = read(out_, buffer, sizeof buffer)) > 0;) rest.append(buffer, n);
    if (output != nullptr) *output = rest;
    int status = 0;
    waitpid(pid_, &status, 0);
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int status_ = -1;
};

// A writer of tests/writers/log_writer, started and ready.
struct Writer {
  std::string tag;
  Child process;
  long written = 0;

  // `padding` as log_writer takes it: a count of bytes, or "=LENGTH".
  Writer(const std::string& mode, const std::string& log, const std::string& name, int perSecond,
         int reopenDelayMs = 0, const std::string& padding = "0")
      : tag(name),
        process({LOG_WRITER, mode, log, name, std::to_string(perSecond),
                 std::to_string(reopenDelayMs), padding},
                "/", {}) {
    EXPECT_EQ(process.line(), "ready");
  }
  // Stops it; the lines it wrote.
  long stop() {
    kill(process.pid(), SIGTERM);
    std::string report;
    EXPECT_EQ(process.wait(&report), 0) << report;
    long dropped = 0;
    long longest = 0;
    EXPECT_EQ(std::sscanf(report.c_str(), "written %ld dropped %ld longest %ld", &written, &dropped,
                          &longest),
              3)
        << report;
    return written;
  }
};

// log_writer's padding for lines of exactly `length` characters.
std::string exactly(size_t length) { return "=" + std::to_string(length); }

// The longest line that the line rules allow.
constexpr size_t kLongestLine = 32766;

std::vector<std::string> environmentWith(const std::vector<std::string>& settings) {
  std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "ASAN_OPTIONS=detect_leaks=0"};
  environment.insert(environment.end(), settings.begin(), settings.end());
  return environment;
}

uint64_t inodeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
}

class ReopeningWriters : public ::testing::TestWithParam<const char*> {
 protected:
  // The writers' opens wait on the run's leases as long as the system lets
  // them: a limit lowered by another test would cut them off.
  SteadyLeaseBreakTime breakTime;
  TempDir dir{false, GetParam()};
  TwoRunLog log;  // the log of 8 MB that each test writes, for the day it runs on
  std::mt19937 random{std::random_device{}()};

  void SetUp() override {
    if (!breakTime.held()) GTEST_SKIP() << breakTime.why();
  }

  [[nodiscard]] std::string logPath() const { return dir.file("quolex.log"); }

  // Each attempt of a test starts in an empty directory, with a log for
  // the day it runs on.
  void beginAttempt(std::chrono::sys_days today) {
    dir.clear();
    log = twoRunLog(today, 8 * 1024 * 1024 / kFillerLine.size());
  }

  // Checks the log after a run that ended with `exitCode`, and that no
  // other name is left.
  void expectWhole(int exitCode, const std::vector<Writer*>& writers) {
    const std::string text = readFile(logPath());
    std::vector<std::string> tags;
    for (Writer* writer : writers) {
      tags.push_back(writer->tag);
      const LineTally tally = tallyLines(text, writer->tag, writer->written);
      EXPECT_TRUE(tally.clean()) << writer->tag << ": " << describe(tally);
      EXPECT_EQ(tally.found, writer->written) << writer->tag;
    }
    bool ownAfterWriters = false;
    const std::string own = linesOfNone(text, tags, &ownAfterWriters);
    EXPECT_FALSE(ownAfterWriters) << "a line of the log after a writer's line";
    if (exitCode == 0) {
      EXPECT_TRUE(own == log.trimmed) << "not the exact trim";
    } else {
      EXPECT_TRUE(own == log.original) << "not the log as it was";
    }
    EXPECT_FALSE(fileExists(dir.file("quolex.bak")));
    EXPECT_FALSE(fileExists(dir.file(".quolex.log.new")));
  }

  // One run at a random moment of the writers' lives; its exit code.
  int runAtRandom(const std::vector<std::string>& settings, std::string* output = nullptr) {
    usleep(static_cast<useconds_t>(random() % 50000));
    const SpawnResult run =
        spawnCaptured({pravenBinary(), "30"}, dir.path(), environmentWith(settings));
    usleep(static_cast<useconds_t>(random() % 50000));  // a few more lines after the run
    if (output != nullptr) *output = run.output;
    return WIFEXITED(run.status) ? WEXITSTATUS(run.status) : 1000 + WTERMSIG(run.status);
  }

  // The line that names a writer that kept the old log.
  [[nodiscard]] std::string lateLine(const Writer& writer, const std::string& ending) const {
    return "Process " + std::to_string(writer.process.pid()) + " (log_writer) has " + logPath() +
           " open for writing and " + ending + "\r\n";
  }
};

// Every round is trimmed, whichever way the writer reopens.
TEST_P(ReopeningWriters, AWriterThatReopensIsTrimmedEveryRound) {
  onOneDay([&](std::chrono::sys_days today) {
    beginAttempt(today);
    const struct {
      const char* mode;
      const char* setting;
    } cases[] = {{"hup", "PRAVEN_REOPEN=signal:HUP"}, {"inode", "PRAVEN_REOPEN=wait"}};
    for (const auto& c : cases) {
      for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(std::string(c.mode) + " round " + std::to_string(round));
        writeFile(logPath(), log.original);
        Writer writer(c.mode, logPath(), "w1", 500);
        std::string output;
        const int exitCode = runAtRandom({c.setting}, &output);
        writer.stop();
        EXPECT_EQ(exitCode, 0) << output;
        expectWhole(exitCode, {&writer});
      }
    }
  });
}

// Long lines, up to the longest the line rules allow, from a writer that
// reopens the log as asked: every round is trimmed, every line taken over.
TEST_P(ReopeningWriters, LongLinesAreTakenOverAsTheWriterReopens) {
  onOneDay([&](std::chrono::sys_days today) {
    beginAttempt(today);
    const struct {
      const char* mode;
      const char* setting;
    } cases[] = {{"hup", "PRAVEN_REOPEN=signal:HUP"}, {"inode", "PRAVEN_REOPEN=wait"}};
    for (const auto& c : cases) {
      for (const size_t length : {size_t{16384}, size_t{20000}, kLongestLine}) {
        SCOPED_TRACE(std::string(c.mode) + ", lines of " + std::to_string(length));
        writeFile(logPath(), log.original);
        Writer writer(c.mode, logPath(), "w1", 500, 0, exactly(length));
        std::string output;
        const int exitCode = runAtRandom({c.setting}, &output);
        writer.stop();
        EXPECT_EQ(exitCode, 0) << output;
        expectWhole(exitCode, {&writer});
      }
    }
  });
}

// A writer that opens the log for each line starts as the new log takes
// its private name, with the exchange of names held back 200 ms: its first
// open waits on the old log and writes there once the names are
// exchanged. Such lines, up to the longest the line rules allow, are taken
// over, and the round is trimmed. A longer one cannot be: the run refuses,
// and loses nothing. Either the log is as it was with every line in it,
// or, where the writer already waits on the new log, both files stay and
// the report says where each line is.
TEST_P(ReopeningWriters, LongLinesOfAPerLineWriterAtTheExchange) {
  onOneDay([&](std::chrono::sys_days today) {
    beginAttempt(today);
    if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
    const std::string privateName = dir.file(".quolex.log.new");
    for (const size_t length : {size_t{16383}, size_t{20000}, kLongestLine, kLongestLine + 1}) {
      SCOPED_TRACE("lines of " + std::to_string(length));
      writeFile(logPath(), log.original);
      Child run({"/usr/bin/strace", "-o", "/dev/null", "-e",
                 "inject=renameat2:delay_enter=200000:when=1", pravenBinary(), "30"},
                dir.path(), environmentWith({}));
      for (int i = 0; i < 40000 && !fileExists(privateName); ++i) usleep(500);
      ASSERT_TRUE(fileExists(privateName)) << "the new log never took its private name";
      Writer writer("line", logPath(), "w1", 500, 0, exactly(length));
      std::string output;
      const int exitCode = run.wait(&output);
      usleep(20000);  // a few more lines after the run
      writer.stop();
      EXPECT_GT(writer.written, 0);
      if (length <= kLongestLine) {
        EXPECT_EQ(exitCode, 0) << output;
        expectWhole(exitCode, {&writer});
        continue;
      }
      EXPECT_EQ(exitCode, 70) << output;
      EXPECT_NE(output.find("What another process added to " + logPath() +
                            " during the run cannot be taken over as whole lines\r\n"),
                std::string::npos)
          << output;
      EXPECT_EQ(output.find("open for writing"), std::string::npos) << output;
      const std::optional<std::string> old = readIfThere(privateName);
      if (!old) {
        expectWhole(exitCode, {&writer});
        continue;
      }
      // Both stay: the new log is the trim and the lines written there, the
      // old one is whole, and from the byte named on it holds what the new
      // one lacks.
      const std::string now = readFile(logPath());
      const std::string whole = "The whole of " + logPath() + " is in " + privateName;
      const std::string last = "\r\nA process that opened " + logPath() +
                               " writes there, after the trim; what " + privateName +
                               " holds from byte ";
      const size_t at = output.find(whole + last);
      ASSERT_NE(at, std::string::npos) << output;
      EXPECT_TRUE(output.ends_with(" on is not in it\r\n")) << output;
      const size_t from = std::stoul(output.substr(at + whole.size() + last.size())) - 1;
      ASSERT_LE(from, old->size());
      const LineTally joined = tallyLines(now + old->substr(from), "w1", writer.written);
      EXPECT_EQ(joined.lost + joined.doubled + joined.unknown, 0) << describe(joined);
      EXPECT_TRUE(linesOfNone(now, {"w1"}) == log.trimmed);
      EXPECT_TRUE(linesOfNone(*old, {"w1"}) == log.original);
      EXPECT_FALSE(fileExists(dir.file("quolex.bak")));
    }
  });
}

// A writer that opens the log for each line and writes it in two parts,
// 30 ms apart, 20 lines a second: most runs read the log to its end with a
// line half written, and the commit finds it so. Its rest comes before the
// writer closes the log, which the commit's lease waits for: the line is
// taken over whole, and the log is never taken for changed. (On a busy
// machine the writer may hold the log through the whole of the lease's
// retries: that refusal, for a writer, leaves the log as it was.)
TEST_P(ReopeningWriters, APerLineWriterThatWritesEachLineInTwoParts) {
  onOneDay([&](std::chrono::sys_days today) {
    beginAttempt(today);
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(round);
      writeFile(logPath(), log.original);
      Writer writer("halves", logPath(), "w1", 20, 30);
      std::string output;
      const int exitCode = runAtRandom({}, &output);
      writer.stop();
      if (exitCode != 0) {
        EXPECT_EQ(exitCode, 70) << output;
        EXPECT_NE(output.find("open for writing"), std::string::npos) << output;
        EXPECT_EQ(output.find("changed by another process"), std::string::npos) << output;
      }
      expectWhole(exitCode, {&writer});
    }
  });
}

// Four writers that open the log for each line, a thousand lines a second
// each, on a disk kept busy by another process writing and syncing a large
// file, the run traced by strace in half of the rounds: every round
// trimmed, no line lost, doubled or out of order.
TEST_P(ReopeningWriters, PerLineWritersOnALoadedDisk) {
  onOneDay([&](std::chrono::sys_days today) {
    beginAttempt(today);
    const bool traced = access("/usr/bin/strace", X_OK) == 0;
    const pid_t test = getpid();
    const pid_t load = fork();
    if (load == 0) {
      endWithTheTest(test);
      const std::string big = dir.file("load");
      const std::string block(1024 * 1024, 'x');
      for (;;) {
        const int fd = open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        for (int i = 0; fd >= 0 && i < 200; ++i) {
          if (write(fd, block.data(), block.size()) < 0) break;
        }
        if (fd >= 0) {
          fsync(fd);
          close(fd);
        }
      }
    }
    for (int round = 0; round < 6; ++round) {
      SCOPED_TRACE(round);
      writeFile(logPath(), log.original);
      std::vector<std::unique_ptr<Writer>> writers;
      std::vector<Writer*> all;
      for (int i = 0; i < 4; ++i) {
        const std::string tags[] = {"w0", "w1", "w2", "w3"};
        writers.push_back(std::make_unique<Writer>("line", logPath(), tags[i], 1000));
        all.push_back(writers.back().get());
      }
      usleep(static_cast<useconds_t>(random() % 50000));
      std::vector<std::string> words = {pravenBinary(), "30"};
      if (traced && round % 2 == 1)
        words.insert(words.begin(), {"/usr/bin/strace", "-o", "/dev/null"});
      const SpawnResult run = spawnCaptured(words, dir.path(), environmentWith({}));
      usleep(20000);
      for (Writer* writer : all) writer->stop();
      const int exitCode = WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1;
      EXPECT_EQ(exitCode, 0) << run.output;
      expectWhole(exitCode, all);
    }
    kill(load, SIGKILL);
    waitpid(load, nullptr, 0);
    unlink(dir.file("load").c_str());
  });
}

// A writer that never reopens: the names are exchanged back when the wait
// is over, and the report names it; nothing changed, no line lost.
TEST_P(ReopeningWriters, AWriterThatNeverReopensIsExchangedBack) {
  onOneDay([&](std::chrono::sys_days today) {
    beginAttempt(today);
    writeFile(logPath(), log.original);
    Writer writer("keep", logPath(), "w1", 500);
    std::string output;
    const int exitCode = runAtRandom({"PRAVEN_REOPEN=signal:HUP", "PRAVEN_REOPEN_WAIT=1"}, &output);
    writer.stop();
    EXPECT_EQ(exitCode, 70);
    EXPECT_TRUE(output.ends_with(lateLine(writer, "did not reopen it within 1 s"))) << output;
    expectWhole(exitCode, {&writer});
  });
}

// One that reopens only after the wait is over reopens the old log, which
// is the log again by then.
TEST_P(ReopeningWriters, AWriterThatReopensOnlyAfterTheWait) {
  onOneDay([&](std::chrono::sys_days today) {
    beginAttempt(today);
    writeFile(logPath(), log.original);
    Writer writer("hup", logPath(), "w1", 500, 2500);
    std::string output;
    const int exitCode = runAtRandom({"PRAVEN_REOPEN=signal:HUP", "PRAVEN_REOPEN_WAIT=1"}, &output);
    sleep(2);  // its reopen, and lines after it
    writer.stop();
    EXPECT_EQ(exitCode, 70);
    EXPECT_TRUE(output.ends_with(lateLine(writer, "did not reopen it within 1 s"))) << output;
    expectWhole(exitCode, {&writer});
  });
}

// A writer that closes the log on the signal and never opens it again:
// the trim stands, but the run says that its lines go nowhere, with an
// exit of its own.
TEST_P(ReopeningWriters, AWriterThatClosesTheLogAndNeverReopensIsNamed) {
  onOneDay([&](std::chrono::sys_days today) {
    beginAttempt(today);
    writeFile(logPath(), log.original);
    Writer writer("hup-close", logPath(), "w1", 500);
    std::string output;
    const int exitCode = runAtRandom({"PRAVEN_REOPEN=signal:HUP", "PRAVEN_REOPEN_WAIT=1"}, &output);
    writer.stop();
    EXPECT_EQ(exitCode, 68) << output;
    EXPECT_NE(output.find("Process " + std::to_string(writer.process.pid()) +
                          " (log_writer) closed the log and has not opened it again\r\n"),
              std::string::npos)
        << output;
    EXPECT_TRUE(
        output.ends_with("The trimmed log is in " + logPath() + "; the old one is gone\r\n"))
        << output;
    // Every line it wrote before it closed the log is there, after the trim.
    expectWhole(0, {&writer});
  });
}

// Two writers, of which one reopens and waits on the new log while the
// other keeps the old one: neither file can go. Both stay, the report says
// where each process writes, and between them they hold every line.
TEST_P(ReopeningWriters, TwoWritersOfWhichOneNeverReopens) {
  onOneDay([&](std::chrono::sys_days today) {
    beginAttempt(today);
    writeFile(logPath(), log.original);
    Writer reopens("hup", logPath(), "w1", 500);
    Writer keeps("keep", logPath(), "w2", 500);
    std::string output;
    const int exitCode = runAtRandom({"PRAVEN_REOPEN=signal:HUP", "PRAVEN_REOPEN_WAIT=1"}, &output);
    reopens.stop();
    keeps.stop();
    EXPECT_EQ(exitCode, 70) << output;
    const std::string oldLog = dir.file(".quolex.log.new");
    EXPECT_NE(output.find(lateLine(keeps, "did not reopen it within 1 s")), std::string::npos)
        << output;
    const std::string now = readFile(logPath());
    const std::string old = readIfThere(oldLog).value_or("");
    const std::string whole = "The whole of " + logPath() + " is in " + oldLog;
    const std::string last =
        "\r\nProcess " + std::to_string(reopens.process.pid()) + " (log_writer) reopened " +
        logPath() + " and writes there, after the trim; what " + oldLog + " holds from byte ";
    const size_t at = output.find(whole + last);
    ASSERT_NE(at, std::string::npos) << output;
    EXPECT_TRUE(output.ends_with(" on is not in it\r\n")) << output;
    // From that byte on, the old file holds what the new one lacks: joined,
    // the two are one log with every line of both writers.
    const size_t from = std::stoul(output.substr(at + whole.size() + last.size())) - 1;
    ASSERT_LE(from, old.size());
    const std::string joinedLog = now + old.substr(from);
    EXPECT_EQ(tallyLines(joinedLog, "w1", reopens.written).lost, 0);
    EXPECT_TRUE(tallyLines(joinedLog, "w2", keeps.written).clean())
        << describe(tallyLines(joinedLog, "w2", keeps.written));
    // The new log: the trim, then every line of the one that reopened.
    EXPECT_TRUE(linesOfNone(now, {"w1", "w2"}) == log.trimmed);
    EXPECT_TRUE(tallyLines(now, "w1", reopens.written).clean())
        << describe(tallyLines(now, "w1", reopens.written));
    EXPECT_EQ(tallyLines(now, "w1", reopens.written).found, reopens.written);
    // The old one: the whole old log, then every line of the one that kept it.
    EXPECT_TRUE(linesOfNone(old, {"w1", "w2"}) == log.original);
    EXPECT_TRUE(tallyLines(old, "w2", keeps.written).clean());
    EXPECT_EQ(tallyLines(old, "w2", keeps.written).found, keeps.written);
    EXPECT_FALSE(fileExists(dir.file("quolex.bak")));
  });
}

// A stop during the wait ends it as its end would: the log as it was,
// every line in it, nothing else left; the status is the signal's.
TEST_P(ReopeningWriters, SigtermDuringTheWait) {
  onOneDay([&](std::chrono::sys_days today) {
    beginAttempt(today);
    writeFile(logPath(), log.original);
    const uint64_t before = inodeOf(logPath());
    Writer writer("keep", logPath(), "w1", 500);
    Child run({pravenBinary(), "30"}, dir.path(),
              environmentWith({"PRAVEN_REOPEN=signal:HUP", "PRAVEN_REOPEN_WAIT=10"}));
    for (int i = 0; i < 20000 && inodeOf(logPath()) == before; ++i) usleep(500);
    ASSERT_NE(inodeOf(logPath()), before) << "the names were never exchanged";
    usleep(static_cast<useconds_t>(random() % 300000));
    kill(run.pid(), SIGTERM);
    std::string output;
    const int exitCode = run.wait(&output);
    writer.stop();
    EXPECT_EQ(exitCode, 143) << output;
    expectWhole(70, {&writer});
  });
}

// A kill during the wait: the log is the complete trim with the lines
// taken over so far; the writer that had not reopened goes on writing the
// old log under its private name, so between them the two hold every line.
TEST_P(ReopeningWriters, SigkillDuringTheWait) {
  onOneDay([&](std::chrono::sys_days today) {
    beginAttempt(today);
    writeFile(logPath(), log.original);
    const uint64_t before = inodeOf(logPath());
    Writer writer("keep", logPath(), "w1", 500);
    Child run({pravenBinary(), "30"}, dir.path(),
              environmentWith({"PRAVEN_REOPEN=signal:HUP", "PRAVEN_REOPEN_WAIT=10"}));
    for (int i = 0; i < 20000 && inodeOf(logPath()) == before; ++i) usleep(500);
    ASSERT_NE(inodeOf(logPath()), before) << "the names were never exchanged";
    usleep(static_cast<useconds_t>(random() % 300000));
    kill(run.pid(), SIGKILL);
    EXPECT_EQ(run.wait(), 1000 + SIGKILL);
    writer.stop();
    const std::string now = readFile(logPath());
    bool ownAfterWriter = false;
    EXPECT_TRUE(linesOfNone(now, {"w1"}, &ownAfterWriter) == log.trimmed);
    EXPECT_FALSE(ownAfterWriter);
    const LineTally taken = tallyLines(now, "w1", writer.written);
    EXPECT_EQ(taken.doubled + taken.reordered + taken.unknown, 0) << describe(taken);
    const std::string old = readIfThere(dir.file(".quolex.log.new")).value_or("");
    EXPECT_TRUE(linesOfNone(old, {"w1"}) == log.original);
    EXPECT_TRUE(tallyLines(old, "w1", writer.written).clean());
    EXPECT_EQ(tallyLines(old, "w1", writer.written).found, writer.written);
  });
}

// The tally of `tag`'s lines in the log once the daemon has written all
// `written` of them (it writes from a queue of its own), or after 5 s.
LineTally settledTally(const std::string& log, const std::string& tag, long written) {
  LineTally tally;
  for (int i = 0; i < 500; ++i) {
    tally = tallyLines(readFile(log), tag, written);
    if (tally.found >= written) break;
    usleep(10000);
  }
  return tally;
}

// rsyslogd from the system, run in the foreground as the test's own
// process with a configuration in the test's directory: messages from a
// socket of its own written to the log as bare CR LF lines. SIGHUP makes
// it close the log; it opens the name again for its next line.
TEST_P(ReopeningWriters, RsyslogdReopensOnItsSignal) {
  onOneDay([&](std::chrono::sys_days today) {
    beginAttempt(today);
    constexpr const char* kDaemon = "/usr/sbin/rsyslogd";
    if (access(kDaemon, X_OK) != 0)
      GTEST_SKIP() << "rsyslogd is not installed (apt-get install rsyslog)";
    const std::string socket = dir.file("log.sock");
    writeFile(dir.file("rsyslog.conf"),
              "global(workDirectory=\"" + dir.path() +
                  "\")\n"
                  "module(load=\"imuxsock\" SysSock.Use=\"off\")\n"
                  "input(type=\"imuxsock\" Socket=\"" +
                  socket +
                  "\" RateLimit.Interval=\"0\")\n"
                  "template(name=\"bare\" type=\"string\" string=\"%msg:2:$%\\r\\n\")\n"
                  "*.* action(type=\"omfile\" file=\"" +
                  logPath() + "\" template=\"bare\")\n");
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(round);
      writeFile(logPath(), log.original);
      unlink(socket.c_str());
      Child daemon({kDaemon, "-n", "-f", dir.file("rsyslog.conf"), "-i", dir.file("rsyslog.pid")},
                   dir.path(), {"PATH=/usr/sbin:/usr/bin:/bin"});
      for (int i = 0; i < 500 && access(socket.c_str(), F_OK) != 0; ++i) usleep(10000);
      ASSERT_EQ(access(socket.c_str(), F_OK), 0) << "rsyslogd made no socket";
      Child sender({SYSLOG_SENDER, socket, "rs", "500"}, "/", {});
      ASSERT_EQ(sender.line(), "ready");
      // Once a line is in, rsyslogd has the log open.
      for (int i = 0; i < 500 && readFile(logPath()).size() == log.original.size(); ++i)
        usleep(10000);
      std::string output;
      const int exitCode = runAtRandom({"PRAVEN_REOPEN=signal:HUP"}, &output);
      kill(sender.pid(), SIGTERM);
      std::string report;
      EXPECT_EQ(sender.wait(&report), 0);
      long written = 0;
      ASSERT_EQ(std::sscanf(report.c_str(), "written %ld", &written), 1) << report;
      const LineTally tally = settledTally(logPath(), "rs", written);
      kill(daemon.pid(), SIGTERM);
      daemon.wait();
      EXPECT_EQ(exitCode, 0) << output;
      EXPECT_TRUE(tally.clean()) << describe(tally);
      EXPECT_EQ(tally.found, written);
      bool ownAfter = false;
      EXPECT_TRUE(linesOfNone(readFile(logPath()), {"rs"}, &ownAfter) == log.trimmed);
      EXPECT_FALSE(ownAfter);
      EXPECT_FALSE(fileExists(dir.file("quolex.bak")));
      EXPECT_FALSE(fileExists(dir.file(".quolex.log.new")));
    }
  });
}

// Python's logging handlers: WatchedFileHandler opens the name again when
// it holds another file (PRAVEN_REOPEN=wait), trimmed every round; a plain
// FileHandler never does, and the run is exchanged back.
TEST_P(ReopeningWriters, PythonLoggingHandlers) {
  onOneDay([&](std::chrono::sys_days today) {
    beginAttempt(today);
    constexpr const char* kPython = "/usr/bin/python3";
    if (access(kPython, X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
    const std::string script =
        "import logging, logging.handlers, signal, sys, time\n"
        "kind, path = sys.argv[1], sys.argv[2]\n"
        "handler = getattr(logging.handlers, kind, None) or getattr(logging, kind)\n"
        "h = handler(path)\n"
        "h.terminator = '\\r\\n'\n"
        "log = logging.getLogger('quolex'); log.addHandler(h); log.setLevel(logging.INFO)\n"
        "stop = []\n"
        "signal.signal(signal.SIGTERM, lambda *a: stop.append(1))\n"
        "print('ready', flush=True)\n"
        "n = 0\n"
        "while not stop:\n"
        "    n += 1; log.info('py %d', n); time.sleep(0.002)\n"
        "print('written %d dropped 0 longest 0' % n, flush=True)\n";
    writeFile(dir.file("writer.py"), script);
    const struct {
      const char* handler;
      int exitCode;
      int rounds;
    } cases[] = {{"WatchedFileHandler", 0, 4}, {"FileHandler", 70, 1}};
    for (const auto& c : cases) {
      for (int round = 0; round < c.rounds; ++round) {
        SCOPED_TRACE(std::string(c.handler) + " round " + std::to_string(round));
        writeFile(logPath(), log.original);
        Child writer({kPython, dir.file("writer.py"), c.handler, logPath()}, "/", {});
        ASSERT_EQ(writer.line(), "ready");
        std::string output;
        const int exitCode = runAtRandom({"PRAVEN_REOPEN=wait", "PRAVEN_REOPEN_WAIT=1"}, &output);
        kill(writer.pid(), SIGTERM);
        std::string report;
        EXPECT_EQ(writer.wait(&report), 0);
        long written = 0;
        ASSERT_EQ(std::sscanf(report.c_str(), "written %ld", &written), 1) << report;
        EXPECT_EQ(exitCode, c.exitCode) << output;
        const std::string text = readFile(logPath());
        const LineTally tally = tallyLines(text, "py", written);
        EXPECT_TRUE(tally.clean()) << describe(tally);
        EXPECT_EQ(tally.found, written);
        bool ownAfter = false;
        EXPECT_TRUE(linesOfNone(text, {"py"}, &ownAfter) ==
                    (exitCode == 0 ? log.trimmed : log.original));
        EXPECT_FALSE(ownAfter);
        EXPECT_FALSE(fileExists(dir.file(".quolex.log.new")));
      }
    }
  });
}

INSTANTIATE_TEST_SUITE_P(FileSystems, ReopeningWriters, ::testing::Values("/dev/shm", "/var/tmp"),
                         [](const auto& info) {
                           return std::string(info.param) == "/dev/shm" ? "tmpfs" : "disk";
                         });

}  // namespace
}  // namespace testing_support
