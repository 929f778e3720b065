// The log's directory renamed while the real binary trims it: at each step
// of the pass (the pass held there by strace), and by a racer that owns the
// directory and renames it as soon as the pass begins to change it. The
// log must end whole or trimmed under its own name in the directory,
// wherever that now is, and nothing outside it may change.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/log_dates.h"
#include "fixtures/two_run_log.h"
#include "support/run_binary.h"
#include "support/same_day.h"
#include "support/temp_dir.h"
#include "support/tmux_session.h"
#include "support/traced_runs.h"

namespace testing_support {
namespace {

// The one file in `directory` besides the log must be none.
bool onlyTheLogIn(const std::string& directory) {
  for (const char* name : {"quolex.bak", ".quolex.log.new", ".quolex.log.new1"}) {
    struct stat st {};
    if (lstat((directory + "/" + name).c_str(), &st) == 0) return false;
  }
  return true;
}

// Held at each of these calls, the pass finds its directory renamed, and a
// link to a decoy directory with a log of its own under the old name.
TEST(MovingDirectory, RenamedAtEachStepOfThePass) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  withoutLeakCheckerInChildren();
  onOneDay([&](std::chrono::sys_days today) {
    const TwoRunLog log = twoRunLog(today, 800);
    const char* steps[] = {
        "fcntl:delay_enter=200000:when=1",      // the standard streams' check, before anything
        "openat:delay_exit=200000:when=3",      // the log's open
        "renameat2:delay_enter=200000:when=1",  // the exchange
        "unlinkat:delay_enter=200000:when=1",   // the old log's deletion
        "fsync:delay_enter=200000:when=1",      // the new log made durable
    };
    for (const char* step : steps) {
      SCOPED_TRACE(step);
      TempDir parent;
      const std::string original = parent.file("logs");
      const std::string moved = parent.file("moved");
      const std::string decoy = parent.file("decoy");
      ASSERT_EQ(mkdir(original.c_str(), 0755), 0);
      ASSERT_EQ(mkdir(decoy.c_str(), 0755), 0);
      writeFile(original + "/quolex.log", log.original);
      writeFile(decoy + "/quolex.log", "Started " + logDate(today, 30) + " decoy\r\n");
      const pid_t run = spawnInBackground({"/usr/bin/strace", "-o", "/dev/null", "-e",
                                           std::string("inject=") + step, pravenBinary(), "30"},
                                          original);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ASSERT_EQ(rename(original.c_str(), moved.c_str()), 0);
      ASSERT_EQ(symlink("decoy", original.c_str()), 0);
      const int status = waitForExit(run);
      EXPECT_EQ(status, 0);
      const std::string now = readFile(moved + "/quolex.log");
      EXPECT_TRUE(now == log.trimmed || (status != 0 && now == log.original));
      EXPECT_TRUE(onlyTheLogIn(moved));
      EXPECT_EQ(readFile(decoy + "/quolex.log"), "Started " + logDate(today, 30) + " decoy\r\n");
      EXPECT_TRUE(onlyTheLogIn(decoy));
    }
  });
}

// A FIFO put under the backup name while the names are exchanged is never
// opened: the run does not wait on it, and leaves it there. The run is
// stopped as it returns from the exchange (strace sends SIGSTOP as it enters
// the rename that names the private file), the FIFO is made once the old log
// is seen under the private name, and the run is let go on.
TEST(MovingDirectory, AFifoUnderTheBackupNameIsLeftAlone) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  withoutLeakCheckerInChildren();
  onOneDay([&](std::chrono::sys_days today) {
    const TwoRunLog log = twoRunLog(today, 800);
    TempDir dir;
    writeFile(dir.file("quolex.log"), log.original);
    // The shell gives the traced run's own pid, which is let go on.
    const pid_t tracer =
        spawnInBackground({"/usr/bin/strace", "-f", "-o", "/dev/null", "-P", ".quolex.log.new",
                           "-e", "inject=renameat2:signal=STOP:when=1", "/bin/sh", "-c",
                           "echo $$ > pid; exec \"$0\" 30", pravenBinary()},
                          dir.path());
    const bool exchanged = waitFor(
        [&] {
          struct stat st {};
          return lstat(dir.file(".quolex.log.new").c_str(), &st) == 0 &&
                 static_cast<size_t>(st.st_size) == log.original.size();
        },
        std::chrono::seconds(60));
    const bool made = exchanged && mkfifo(dir.file("quolex.bak").c_str(), 0666) == 0;
    const std::string pid = readIfThere(dir.file("pid")).value_or("");
    if (!pid.empty()) kill(std::stoi(pid), SIGCONT);
    EXPECT_EQ(waitForExit(tracer), 0);
    ASSERT_TRUE(exchanged) << "the names were not exchanged within a minute";
    ASSERT_TRUE(made);
    EXPECT_TRUE(readFile(dir.file("quolex.log")) == log.trimmed);
    struct stat st {};
    ASSERT_EQ(lstat(dir.file("quolex.bak").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_FALSE(fileExists(dir.file(".quolex.log.new")));
  });
}

// The racer, in a child process as the directory's owner: once it says it
// is `ready`, it renames `logs` to `elsewhere` the moment anything is made
// or moved in it, and puts a link to / under the old name. Exits 0 when it
// did.
[[noreturn]] void raceThePass(const passwd& owner, const std::string& logs,
                              const std::string& elsewhere, int ready) {
  if (setgid(owner.pw_gid) != 0 || setuid(owner.pw_uid) != 0) _exit(2);
  const int watch = inotify_init();
  inotify_add_watch(watch, logs.c_str(), IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO);
  if (write(ready, "r", 1) != 1) _exit(3);
  char events[4096];
  const ssize_t n = read(watch, events, sizeof events);
  const bool moved = n > 0 && rename(logs.c_str(), elsewhere.c_str()) == 0;
  // And the old path now leads to a place of the racer's choosing.
  if (moved && symlink("/", logs.c_str()) != 0) _exit(4);
  _exit(moved ? 0 : 1);
}

// The directory's owner, another user, watches it and renames it the moment
// the pass makes its private file, round after round, while root trims.
TEST(MovingDirectory, AnOwnerWhoRenamesTheDirectoryAsThePassBegins) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, and a user to race it";
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  onOneDay([&](std::chrono::sys_days today) {
    const TwoRunLog log = twoRunLog(today, 800);
    TempDir base;
    ASSERT_EQ(chmod(base.path().c_str(), 0755), 0);
    const std::string home = base.file("home");
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    ASSERT_EQ(chown(home.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    const std::string outside = base.file("outside.txt");
    writeFile(outside, "root's own\r\n");
    ASSERT_EQ(chmod(outside.c_str(), 0600), 0);
    int won = 0;
    for (int round = 0; round < 10; ++round) {
      SCOPED_TRACE(round);
      const std::string logs = home + "/logs";
      const std::string elsewhere = home + "/elsewhere";
      ASSERT_EQ(mkdir(logs.c_str(), 0755), 0);
      writeFile(logs + "/quolex.log", log.original);
      ASSERT_EQ(chown(logs.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
      ASSERT_EQ(chown((logs + "/quolex.log").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
      int ready[2];
      ASSERT_EQ(pipe(ready), 0);
      const pid_t racer = fork();
      if (racer == 0) raceThePass(*nobody, logs, elsewhere, ready[1]);
      char signal = 0;
      ASSERT_EQ(read(ready[0], &signal, 1), 1);
      close(ready[0]);
      close(ready[1]);
      const RunResult run = runPraven({"30"}, logs);
      int status = 0;
      waitpid(racer, &status, 0);
      const bool renamed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      won += renamed ? 1 : 0;
      const std::string where = renamed ? elsewhere : logs;
      const std::string now = readFile(where + "/quolex.log");
      EXPECT_TRUE(now == log.trimmed || (run.exitCode != 0 && now == log.original)) << run.output;
      EXPECT_EQ(run.exitCode, 0) << run.output;
      EXPECT_TRUE(onlyTheLogIn(where));
      struct stat st {};
      ASSERT_EQ(stat((where + "/quolex.log").c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, nobody->pw_uid);
      EXPECT_EQ(readFile(outside), "root's own\r\n");
      std::remove((where + "/quolex.log").c_str());
      rmdir(where.c_str());
      unlink(logs.c_str());
    }
    EXPECT_GT(won, 0) << "the racer never renamed the directory";
  });
}

}  // namespace
}  // namespace testing_support
