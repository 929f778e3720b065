// The real binary under what the process around it can do to a run: every
// signal that would end it, at several moments; a file-size limit; a lease
// that another process holds on the log; few descriptors with a time zone
// to read. Each leaves the log whole or trimmed, with the true status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/log_dates.h"
#include "fixtures/two_run_log.h"
#include "support/new_log.h"
#include "support/report_form.h"
#include "support/run_binary.h"
#include "support/same_day.h"
#include "support/temp_dir.h"
#include "support/traced_runs.h"

namespace testing_support {
namespace {

// The names the run may leave in the directory: any but the log is a fault.
void expectOnlyTheLog(const TempDir& dir) {
  EXPECT_FALSE(fileExists(dir.file("quolex.bak")));
  EXPECT_FALSE(fileExists(dir.file(".quolex.log.new")));
}

// Runs `words` with the environment of a plain shell and `extra`.
RunResult runCommand(std::vector<std::string> words, const std::string& directory,
                     const std::vector<std::string>& extra = {}) {
  std::vector<std::string> environment = {"PATH=/usr/bin:/bin"};
  environment.insert(environment.end(), extra.begin(), extra.end());
  const SpawnResult spawned = spawnCaptured(std::move(words), directory, environment);
  return {WIFEXITED(spawned.status) ? WEXITSTATUS(spawned.status) : -1, spawned.output};
}

// Every signal whose default ends the process, sent while the new log is
// being written: the log stays as it was and the status is 128 + the
// signal. Sent as the names are about to change (the exchange held back a
// moment), the same; once the exchange is made the run completes, and the
// status still tells of the signal.
TEST(FatalSignals, EverySignalThatWouldEndTheRunLeavesTheLogWhole) {
  const std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1,  SIGUSR2,
                                    SIGALRM, SIGPROF, SIGVTALRM, SIGXCPU, SIGRTMIN, SIGRTMAX};
  onOneDay([&](std::chrono::sys_days today) {
    const TwoRunLog log = twoRunLog(today, 400000);
    int caughtDuringCopy = 0;
    for (int signal : signals) {
      SCOPED_TRACE(strsignal(signal));
      TempDir dir(false, "/dev/shm");
      writeFile(dir.file("quolex.log"), log.original);
      const pid_t run = spawnInBackground({pravenBinary(), "30"}, dir.path());
      // Bounded: a run that makes no new log (one that finds no cutoff run)
      // ends without one.
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (newLogPath(dir.path(), run).empty() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ASSERT_EQ(kill(run, signal), 0);
      const int status = waitForExit(run);
      if (status == 0) continue;  // the run was over before the signal came
      EXPECT_EQ(status, 128 + signal);
      EXPECT_TRUE(readFile(dir.file("quolex.log")) == log.original);
      expectOnlyTheLog(dir);
      ++caughtDuringCopy;
    }
    EXPECT_GT(caughtDuringCopy, static_cast<int>(signals.size()) / 2);
  });
}

TEST(FatalSignals, AroundTheExchange) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  withoutLeakCheckerInChildren();
  onOneDay([&](std::chrono::sys_days today) {
    const TwoRunLog log = twoRunLog(today, 100);
    // The signal is sent as the run enters the call, picked by the name it
    // is given: it is there while the call is made, and is seen as it
    // returns. At the new log's link under its private name, the last step
    // before the exchange: the run stops with the log as it was and the name
    // taken away. At the old log's deletion under the backup name: the trim
    // is made, and the status tells of the signal.
    const struct {
      const char* name;
      const char* call;
      bool trimmed;
    } moments[] = {{".quolex.log.new", "linkat", false}, {"quolex.bak", "unlinkat", true}};
    for (const auto& moment : moments) {
      SCOPED_TRACE(moment.call);
      TempDir dir;
      writeFile(dir.file("quolex.log"), log.original);
      const pid_t tracer = spawnInBackground(
          {"/usr/bin/strace", "-f", "-o", "/dev/null", "-P", moment.name, "-e",
           std::string("inject=") + moment.call + ":signal=TERM:when=1", pravenBinary(), "30"},
          dir.path());
      EXPECT_EQ(waitForExit(tracer), 128 + SIGTERM);
      EXPECT_TRUE(readFile(dir.file("quolex.log")) ==
                  (moment.trimmed ? log.trimmed : log.original));
      EXPECT_FALSE(fileExists(dir.file("quolex.bak")));
      EXPECT_FALSE(fileExists(dir.file(".quolex.log.new")));
    }
  });
}

// A file-size limit: the write past it fails, the log stays as it was,
// and the run says so with the error's number.
TEST(FileSizeLimit, TheLogStaysAsItWas) {
  onOneDay([&](std::chrono::sys_days today) {
    const TwoRunLog log = twoRunLog(today, 20000);
    for (const rlim_t limit : {rlim_t{0}, rlim_t{4096}, rlim_t{log.trimmed.size() / 2}}) {
      SCOPED_TRACE(limit);
      TempDir dir;
      writeFile(dir.file("quolex.log"), log.original);
      const RunResult run = runCommand(
          {"prlimit", "--fsize=" + std::to_string(limit), pravenBinary(), "30"}, dir.path());
      EXPECT_EQ(run.exitCode, 75) << run.output;
      EXPECT_NE(maskAddresses(run.output).find(report(runtime::errors::kPathFileAccessError)),
                std::string::npos)
          << run.output;
      EXPECT_TRUE(readFile(dir.file("quolex.log")) == log.original);
      expectOnlyTheLog(dir);
    }
  });
}

// Another process holds a lease on the log: the open is refused at once,
// which is a sharing violation, 70, not a missing file.
TEST(HeldLog, ALeaseHeldElsewhereIsRefusedWith70) {
  const auto today = localToday();
  const TwoRunLog log = twoRunLog(today, 10);
  TempDir dir;
  writeFile(dir.file("quolex.log"), log.original);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    signal(SIGIO, SIG_IGN);
    const int fd = open(dir.file("quolex.log").c_str(), O_RDONLY);
    const char ok = fd >= 0 && fcntl(fd, F_SETLEASE, F_WRLCK) == 0 ? 'y' : 'n';
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char ok = 0;
  const ssize_t got = read(ready[0], &ok, 1);
  close(ready[0]);
  close(ready[1]);
  ASSERT_EQ(got, 1);
  if (ok != 'y') {
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    GTEST_SKIP() << "no lease on this file system";
  }
  const RunResult run = runPraven({"30"}, dir.path());
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(run.exitCode, 70) << run.output;
  EXPECT_NE(maskAddresses(run.output).find(report(runtime::errors::kPermissionDenied)),
            std::string::npos)
      << run.output;
  EXPECT_EQ(readFile(dir.file("quolex.log")), log.original);
  expectOnlyTheLog(dir);
}

// The zone whose calendar date differs from the one in UTC now.
std::string zoneOnAnotherDay(std::chrono::sys_days& localDate) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  // Eleven hours behind UTC it is yesterday until 11:00 UTC; fourteen ahead
  // it is tomorrow from 10:00 UTC on.
  const bool behind = utc.tm_hour < 10;
  const auto utcDay =
      std::chrono::sys_days(std::chrono::year(utc.tm_year + 1900) /
                            std::chrono::month(utc.tm_mon + 1) / std::chrono::day(utc.tm_mday));
  localDate = utcDay + std::chrono::days(behind ? -1 : 1);
  return behind ? "Pacific/Pago_Pago" : "Pacific/Kiritimati";
}

// With few descriptors left, the time zone is still read: it is read before
// any file of the run is open. Each limit either trims by the local date or
// is refused with 67, never trimmed by the date in UTC.
TEST(FewDescriptors, TheCutoffIsTheLocalOne) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' run-time needs descriptors of its own";
#endif
  std::chrono::sys_days local{};
  const std::string zone = zoneOnAnotherDay(local);
  if (access(("/usr/share/zoneinfo/" + zone).c_str(), R_OK) != 0) {
    GTEST_SKIP() << "no zone file for " << zone;
  }
  const TwoRunLog log = twoRunLog(local, 10);
  int trimmed = 0;
  for (int limit = 12; limit >= 4; --limit) {
    SCOPED_TRACE(limit);
    const std::time_t before = std::time(nullptr);
    TempDir dir;
    writeFile(dir.file("quolex.log"), log.original);
    const RunResult run =
        runCommand({"prlimit", "--nofile=" + std::to_string(limit), pravenBinary(), "30"},
                   dir.path(), {"TZ=" + zone});
    if (std::time(nullptr) / 3600 != before / 3600) continue;  // the hour turned meanwhile
    const std::string now = readFile(dir.file("quolex.log"));
    if (run.exitCode == 0) {
      EXPECT_TRUE(now == log.trimmed) << run.output;
      ++trimmed;
    } else {
      EXPECT_EQ(run.exitCode, 67) << run.output;
      EXPECT_TRUE(now == log.original);
    }
    expectOnlyTheLog(dir);
  }
  EXPECT_GT(trimmed, 0);
}

}  // namespace
}  // namespace testing_support
