// Root runs the pass in a directory that another user owns, while that
// user keeps trying to slip links to files outside the directory under the
// two names the pass uses. Whatever the timing, no file outside the
// directory may be written, cut, or given another owner or mode.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "fixtures/log_dates.h"
#include "gtest/gtest.h"
#include "support/run_binary.h"
#include "support/same_day.h"
#include "support/temp_dir.h"

namespace testing_support {
namespace {

constexpr uid_t kAttacker = 65534;  // nobody
constexpr int kMostRounds = 400;
constexpr auto kLongest = std::chrono::seconds(4);

struct FileState {
  std::string bytes;
  uid_t owner;
  gid_t group;
  mode_t mode;
  struct timespec modified;
};

FileState stateOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return {readFile(path), st.st_uid, st.st_gid, st.st_mode, st.st_mtim};
}

void expectUnchanged(const std::string& path, const FileState& before) {
  const FileState after = stateOf(path);
  EXPECT_EQ(after.bytes, before.bytes) << path;
  EXPECT_EQ(after.owner, before.owner) << path;
  EXPECT_EQ(after.group, before.group) << path;
  EXPECT_EQ(after.mode, before.mode) << path;
  EXPECT_EQ(after.modified.tv_sec, before.modified.tv_sec) << path;
  EXPECT_EQ(after.modified.tv_nsec, before.modified.tv_nsec) << path;
}

std::set<std::string> namesIn(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The other user: as long as it lives, puts a link to a victim under the
// log's name whenever that name is free, as fast as it can, and now and
// then puts one in place of the backup while a run has it.
pid_t startAttacker(const std::string& logs, const std::string& rootVictim,
                    const std::string& ownVictim) {
  const std::string log = logs + "/quolex.log";
  const std::string backup = logs + "/quolex.bak";
  const std::string spare = logs + "/spare";
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (setgid(kAttacker) != 0 || setuid(kAttacker) != 0) _exit(2);
  // Most attempts fail because the name is taken; only the moments when it
  // is free put a link there.
  for (unsigned i = 0;; ++i) {
    const std::string& victim = i % 2 ? rootVictim : ownVictim;
    static_cast<void>(symlink(victim.c_str(), log.c_str()) == 0);
    // A hard link to a file of its own.
    static_cast<void>(link(ownVictim.c_str(), log.c_str()) == 0);
    // Pauses now and then let some runs through untouched, so that both
    // outcomes of the race are tried.
    if (i % 32 == 0) usleep(100);
    struct stat st {};
    if (i % 64 == 0 && lstat(backup.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1) {
      unlink(spare.c_str());
      if (i % 128 == 0 ? symlink(victim.c_str(), spare.c_str()) == 0
                       : link(ownVictim.c_str(), spare.c_str()) == 0) {
        static_cast<void>(rename(spare.c_str(), backup.c_str()) == 0);
      }
    }
  }
}

// What the rounds of the race came to.
struct RaceTally {
  int rounds = 0;
  int completed = 0;
  int refused = 0;
  int linksFound = 0;  // links the attacker left under the log's or the backup's name
  std::map<int, int> exits;

  // A round that ended with `exitCode`, the directory `logs` as it left it.
  void add(int exitCode, const std::string& logs) {
    ++exits[exitCode];
    if (exitCode == 0) ++completed;
    if (exitCode != 0) ++refused;
    for (const char* name : {"/quolex.log", "/quolex.bak"}) {
      struct stat st {};
      if (lstat((logs + name).c_str(), &st) == 0 && (S_ISLNK(st.st_mode) || st.st_nlink > 1)) {
        ++linksFound;
      }
    }
  }

  void print() const {
    std::printf("link race: %d rounds, %d completed, %d refused, %d links left by the attacker\n",
                rounds, completed, refused, linksFound);
    for (auto [code, count] : exits) std::printf("  exit %d: %d runs\n", code, count);
  }
};

TEST(LinkRace, AttackerNeverReachesAFileOutsideTheDirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "the race is one against root";
  TempDir base;
  ASSERT_EQ(chmod(base.path().c_str(), 0755), 0);
  const std::string logs = base.file("logs");
  const std::string staging = base.file("staging");
  ASSERT_EQ(mkdir(logs.c_str(), 0755), 0);
  ASSERT_EQ(chown(logs.c_str(), kAttacker, kAttacker), 0);
  ASSERT_EQ(mkdir(staging.c_str(), 0700), 0);
  const std::string rootVictim = base.file("root-victim");
  const std::string ownVictim = base.file("own-victim");
  writeFile(rootVictim, "root's own data\n");
  ASSERT_EQ(chmod(rootVictim.c_str(), 0600), 0);
  writeFile(ownVictim, "the other user's data\n");
  ASSERT_EQ(chown(ownVictim.c_str(), kAttacker, kAttacker), 0);
  ASSERT_EQ(chmod(ownVictim.c_str(), 0644), 0);
  const FileState rootBefore = stateOf(rootVictim);
  const FileState ownBefore = stateOf(ownVictim);
  const std::set<std::string> outside = namesIn(base.path());

  onOneDay([&](std::chrono::sys_days today) {
    const std::string matching =
        "Started " + logDate(today, 40) + " old\r\nStarted " + logDate(today, 30) + " kept\r\n";
    const std::string unmatched = "Started " + logDate(today, 40) + " old\r\n";

    const pid_t attacker = startAttacker(logs, rootVictim, ownVictim);
    ASSERT_GT(attacker, 0);
    RaceTally tally;
    int& rounds = tally.rounds;
    const auto start = std::chrono::steady_clock::now();
    for (; rounds < kMostRounds && std::chrono::steady_clock::now() - start < kLongest; ++rounds) {
      // A fresh log goes in by rename, which replaces whatever link stands
      // there without following it.
      const std::string staged = staging + "/log";
      writeFile(staged, rounds % 2 ? unmatched : matching);
      ASSERT_EQ(chown(staged.c_str(), kAttacker, kAttacker), 0);
      std::remove((logs + "/quolex.bak").c_str());
      std::remove((logs + "/spare").c_str());
      ASSERT_EQ(std::rename(staged.c_str(), (logs + "/quolex.log").c_str()), 0);
      // One round in four runs with the attacker held still, so that the pass
      // is seen to complete in the same directory.
      const bool quiet = rounds % 4 == 3;
      if (quiet) kill(attacker, SIGSTOP);
      const RunResult run = runPraven({"30"}, logs);
      if (quiet) kill(attacker, SIGCONT);
      tally.add(run.exitCode, logs);
    }
    kill(attacker, SIGKILL);
    waitpid(attacker, nullptr, 0);

    tally.print();
    RecordProperty("rounds", rounds);
    EXPECT_GT(rounds, 20);
    EXPECT_GT(tally.completed, 0);
    expectUnchanged(rootVictim, rootBefore);
    expectUnchanged(ownVictim, ownBefore);
    EXPECT_EQ(namesIn(base.path()), outside);
  });
}

}  // namespace
}  // namespace testing_support
