// The pass in a directory that someone else controls: odd files under the
// two names, closed standard streams, renames the system refuses. Each
// refusal must change nothing at all and say why.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fixtures/log_dates.h"
#include "fixtures/two_run_log.h"
#include "gtest/gtest.h"
#include "support/report_form.h"
#include "support/run_binary.h"
#include "support/same_day.h"
#include "support/temp_dir.h"
#include "support/tmux_session.h"

namespace testing_support {
namespace {

// The setpriv command in RefusedRenameGivesItsOwnError spells the same number out as text, for
// both user and group, so the two must change together.
constexpr uid_t kNobody = 65534;

// What a directory holds, entry by entry, without following links.
using Snapshot = std::map<std::string, std::string>;

// Maps each entry's name to its inode, mode, owner and group, followed by a link's target or a
// regular file's bytes. Because the inode is part of the text, a file replaced by an identical
// copy still makes two snapshots differ. Subdirectories are recorded but not entered, and
// timestamps are left out.
Snapshot snapshotOf(const std::string& directory) {
  Snapshot snapshot;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string path = entry.path().string();
    struct stat st {};
    // lstat describes a link itself, so a dangling one is recorded too instead of being skipped as
    // unreadable.
    if (lstat(path.c_str(), &st) != 0) continue;
    std::string what = std::to_string(st.st_ino) + " " + std::to_string(st.st_mode) + " " +
                       std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
    if (S_ISLNK(st.st_mode))
      what.append(" -> ").append(std::filesystem::read_symlink(entry.path()).string());
    // Reading is limited to regular files: opening a FIFO that has no writer would block the test.
    if (S_ISREG(st.st_mode)) what.append(" ").append(readFile(path));
    snapshot[entry.path().filename().string()] = what;
  }
  return snapshot;
}

// bind creates the file, and closing the descriptor does not remove it, so a socket that nobody
// serves stays under `path`. A failed ASSERT here returns from this helper only, not from the test
// that called it.
void makeSocket(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Strictly less, because strcpy also writes the terminating zero into sun_path.
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);
}

// `path` is the name under test, the log's or the backup's; `dir` is passed as well for the kinds
// that need a second file beside it. Entries with needsRoot are passed over for other users while
// the rest still run.
struct OddFile {
  const char* what;
  std::function<void(const TempDir& dir, const std::string& path)> make;
  bool needsRoot = false;
};

const OddFile kOddFiles[] = {
    {"directory", [](auto&, auto& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0); }},
    {"FIFO", [](auto&, auto& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); }},
    {"socket", [](auto&, auto& path) { makeSocket(path); }},
    {"link to a file",
     [](auto& dir, auto& path) {
       writeFile(dir.file("real.log"), "Started 01/01/24 real\r\n");
       // The relative target resolves from the link's own directory, so it finds the real.log just
       // written.
       ASSERT_EQ(symlink("real.log", path.c_str()), 0);
     }},
    {"dangling link", [](auto&, auto& path) { ASSERT_EQ(symlink("gone.log", path.c_str()), 0); }},
    {"link to /dev/null",
     [](auto&, auto& path) { ASSERT_EQ(symlink("/dev/null", path.c_str()), 0); }},
    {"character device",
     [](auto&, auto& path) { ASSERT_EQ(mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0); },
     true},
    // A second name would keep the untrimmed file.
    {"file with a second name",
     [](auto& dir, auto& path) {
       writeFile(dir.file("other.log"), "Started 01/01/24 real\r\n");
       // Both names now share one inode, so lstat reports an ordinary regular file and only its
       // link count of 2 tells it apart.
       ASSERT_EQ(link(dir.file("other.log").c_str(), path.c_str()), 0);
     }},
};

// A log that a full pass would trim, so that a refusal cannot pass for one.
std::string trimmableLog(std::chrono::sys_days today) { return twoRunLog(today, 0).original; }

TEST(HostileDirectory, OddLogIsRefusedWithNothingChanged) {
  for (const OddFile& odd : kOddFiles) {
    SCOPED_TRACE(odd.what);
    if (odd.needsRoot && geteuid() != 0) continue;
    TempDir dir;
    odd.make(dir, dir.file("quolex.log"));
    // Taken after `make`, so companions such as real.log or other.log are compared as well.
    const Snapshot before = snapshotOf(dir.path());
    const RunResult run = runPraven({"30"}, dir.path());
    EXPECT_EQ(run.exitCode, 75);
    EXPECT_EQ(maskAddresses(run.output), report(runtime::errors::kPathFileAccessError));
    EXPECT_EQ(snapshotOf(dir.path()), before);
  }
}

TEST(HostileDirectory, OddBackupStopsBeforeAnyChange) {
  // The body can run again for another attempt, so each directory and its dated log are made
  // inside it.
  onOneDay([&](std::chrono::sys_days today) {
    for (const OddFile& odd : kOddFiles) {
      SCOPED_TRACE(odd.what);
      if (odd.needsRoot && geteuid() != 0) continue;
      TempDir dir;
      writeFile(dir.file("quolex.log"), trimmableLog(today));
      odd.make(dir, dir.file("quolex.bak"));
      const Snapshot before = snapshotOf(dir.path());
      const RunResult run = runPraven({"30"}, dir.path());
      EXPECT_EQ(run.exitCode, 58);
      // A regular file there is named as a run's leftover; nothing else is.
      std::string expected = report(runtime::errors::kFileAlreadyExists);
      // Matches the table's text exactly, so renaming that entry means changing it here too. It is
      // the one entry that is a regular file by itself rather than through a link; its content
      // "Started 01/01/24 real\r\n" makes the expected note say 23 bytes.
      if (std::string(odd.what) == "file with a second name") {
        expected += "Left by an earlier run: " + dir.file("quolex.bak") + " (" +
                    std::to_string(readFile(dir.file("quolex.bak")).size()) +
                    " bytes), which has another name as well; it stays\r\n";
      }
      EXPECT_EQ(maskAddresses(run.output), expected);
      EXPECT_EQ(snapshotOf(dir.path()), before);
    }
  });
}

// A read-only log could be trimmed but its backup never deleted: it is
// refused before anything changes.
TEST(HostileDirectory, ReadOnlyLogIsRefused) {
  onOneDay([&](std::chrono::sys_days today) {
    TempDir dir;
    writeFile(dir.file("quolex.log"), trimmableLog(today));
    // Mode 0444 does not stop root from opening the file for writing, yet the same refusal is
    // expected whichever user runs the test.
    ASSERT_EQ(chmod(dir.file("quolex.log").c_str(), 0444), 0);
    const Snapshot before = snapshotOf(dir.path());
    const RunResult run = runPraven({"30"}, dir.path());
    EXPECT_EQ(run.exitCode, 75);
    EXPECT_EQ(maskAddresses(run.output), report(runtime::errors::kPathFileAccessError));
    EXPECT_EQ(snapshotOf(dir.path()), before);
  });
}

// With standard input, output or error closed, the files the pass opens
// must not take their numbers: the header would land in the log.
TEST(HostileDirectory, ClosedStandardStreams) {
  // A new descriptor takes the lowest free number: after ">&-" the next file opened would become
  // 1, and whatever is printed would go into it. The last case frees all three numbers at once.
  for (const char* closing : {"<&-", ">&-", "2>&-", "<&- >&- 2>&-"}) {
    SCOPED_TRACE(closing);
    TempDir dir;
    std::string kept;
    const SpawnResult run = onOneDay([&](std::chrono::sys_days today) {
      const TwoRunLog log = twoRunLog(today, 1);
      kept = log.trimmed;
      writeFile(dir.file("quolex.log"), log.original);
      // exec replaces the shell, so the status collected is the program's own and the closed
      // streams are handed straight to it.
      const std::string command =
          "exec " + shellQuoted(pravenBinary()) + " 30 " + std::string(closing);
      return spawnCaptured({"sh", "-c", command}, dir.path(), {"PATH=/usr/bin:/bin"});
    });
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    EXPECT_EQ(readFile(dir.file("quolex.log")), kept);
    // The single entry is the log itself.
    EXPECT_EQ(snapshotOf(dir.path()).size(), 1u);  // no backup, nothing else
  }
}

// A rename the system refuses leaves the log where it is, and the report
// gives the true reason: not "File not found" for a log that is plainly
// there.
TEST(HostileDirectory, RefusedRenameGivesItsOwnError) {
  onOneDay([&](std::chrono::sys_days today) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a bind mount and another user";
    {
      SCOPED_TRACE("read-only bind mount");
      TempDir dir;
      const std::string mounted = dir.file("mounted");
      ASSERT_EQ(mkdir(dir.file("real").c_str(), 0755), 0);
      ASSERT_EQ(mkdir(mounted.c_str(), 0755), 0);
      writeFile(dir.file("real/quolex.log"), trimmableLog(today));
      if (mount(dir.file("real").c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        GTEST_SKIP() << "bind mounts are not allowed here";
      }
      // A bind mount ignores the read-only flag when it is first made, so a second call has to
      // remount it with MS_RDONLY.
      ASSERT_EQ(mount(nullptr, mounted.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr),
                0);
      // Taken through the mount but compared below with the directory behind it: both show the
      // same inodes, so an untouched log gives equal maps.
      const Snapshot before = snapshotOf(mounted);
      const RunResult run = runPraven({"30"}, mounted);
      // Unmounted before the checks, so that the temporary directory can be removed whatever they
      // find.
      umount(mounted.c_str());
      EXPECT_EQ(run.exitCode, 70);
      EXPECT_EQ(maskAddresses(run.output), report(runtime::errors::kPermissionDenied));
      EXPECT_EQ(snapshotOf(dir.file("real")), before);
    }
    const struct {
      const char* what;
      uid_t directoryOwner;
      mode_t directoryMode;
    } cases[] = {{"read-only directory", kNobody, 0555}, {"directory of another user", 0, 0755}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      TempDir dir;
      // The run as kNobody has to pass through this directory to reach `logs`, which takes the
      // search bit for others.
      ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
      const std::string logs = dir.file("logs");
      ASSERT_EQ(mkdir(logs.c_str(), 0755), 0);
      writeFile(logs + "/quolex.log", trimmableLog(today));
      ASSERT_EQ(chown((logs + "/quolex.log").c_str(), kNobody, kNobody), 0);
      ASSERT_EQ(chown(logs.c_str(), c.directoryOwner, c.directoryOwner), 0);
      ASSERT_EQ(chmod(logs.c_str(), c.directoryMode), 0);
      const Snapshot before = snapshotOf(logs);
      // Root bypasses these permission bits, so the program is started as the other user, with
      // supplementary groups cleared so that none grants access.
      const SpawnResult run = spawnCaptured(
          {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", pravenBinary(), "30"},
          logs, {"PATH=/usr/bin:/bin"});
      ASSERT_TRUE(WIFEXITED(run.status));
      EXPECT_EQ(WEXITSTATUS(run.status), 75);
      EXPECT_EQ(maskAddresses(run.output), report(runtime::errors::kPathFileAccessError));
      EXPECT_EQ(snapshotOf(logs), before);
      chmod(logs.c_str(), 0755);
    }
  });
}

}  // namespace
}  // namespace testing_support
