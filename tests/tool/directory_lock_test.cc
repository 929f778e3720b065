// The run's lock on the directory, held by another process, as root's run
// meets it: a holder that could write the directory (another run, or
// anything with a run's rights there) stops the run with 70 and is named;
// one that can only read the directory, and so could never trim there,
// does not keep the run from trimming.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures/log_dates.h"
#include "fixtures/two_run_log.h"
#include "runtime/errors/messages.h"
#include "support/report_form.h"
#include "support/run_binary.h"
#include "support/same_day.h"
#include "support/temp_dir.h"

namespace testing_support {
namespace {

// A forked child gives up root, takes an exclusive flock on a log directory and keeps it while the
// test runs the binary there. A table of owners, modes and ACLs decides whether that child could
// write the directory, and so whether the run must end with 70 or with the exact trim. The
// directory gets its final rights before the child starts, and the child must have reported its
// lock over a pipe before the run begins.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// A process of user nobody, named lock_holder, that holds the directory's
// lock until it is killed.
class LockHolder {
 public:
  explicit LockHolder(const std::string& directory) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      prctl(PR_SET_NAME, "lock_holder");
      // The order matters: once the user is no longer root, the process may not change its groups
      // any more.
      const bool dropped = setgroups(0, nullptr) == 0 &&
                           setresgid(kNogroup, kNogroup, kNogroup) == 0 &&
                           setresuid(kNobody, kNobody, kNobody) == 0;
      const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      const char ok = dropped && fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
      if (write(ready[1], &ok, 1) != 1) _exit(1);
      // The lock lasts as long as the child's open descriptor, so the child stays here and never
      // returns into the test code.
      for (;;) pause();
    }
    // With the parent's write end closed, a child that dies early gives end of file instead of a
    // hang, and `ok` stays 'n'.
    close(ready[1]);
    char ok = 'n';
    EXPECT_EQ(read(ready[0], &ok, 1), 1);
    close(ready[0]);
    holding_ = ok == 'y';
  }
  ~LockHolder() {
    // A failed fork leaves -1, and kill(-1) would signal every process it may reach.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  [[nodiscard]] bool holding() const { return holding_; }
  [[nodiscard]] pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool holding_ = false;
};

// An access ACL that gives user nobody `bits` on top of the mode 0755.
std::string aclGivingNobody(uint16_t bits) {
  const struct {
    uint16_t tag;
    uint16_t bits;
    uint32_t id;
  } entries[] = {{0x01, 7, 0xffffffff},
                 {0x02, bits, kNobody},
                 {0x04, 5, 0xffffffff},
                 {0x10, 7, 0xffffffff},
                 {0x20, 5, 0xffffffff}};
  // A 4-byte version, then five entries of 8 bytes: 44 bytes in all.
  std::string acl(4, '\0');
  const uint32_t version = 2;
  std::memcpy(acl.data(), &version, 4);
  for (const auto& e : entries) {
    char entry[8];
    std::memcpy(entry, &e.tag, 2);
    std::memcpy(entry + 2, &e.bits, 2);
    std::memcpy(entry + 4, &e.id, 4);
    acl.append(entry, 8);
  }
  return acl;
}

TEST(DirectoryLock, OnlyAHolderThatCouldWriteTheDirectoryStopsTheRun) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hold the lock as another user";
  // For an owner only the owner's bits count, so 0555 denies nobody the write although it owns the
  // directory.
  const struct {
    const char* what;
    uid_t owner;
    mode_t mode;
    int aclBits;  // -1: no ACL
    bool stops;
  } cases[] = {
      {"nobody can only read it", 0, 0755, -1, false},
      {"nobody may write it by the others' bits", 0, 0757, -1, true},
      {"nobody owns it", kNobody, 0755, -1, true},
      {"nobody owns it, but without write", kNobody, 0555, -1, false},
      {"an ACL lets nobody write it", 0, 0755, 7, true},
      {"an ACL names nobody for reading alone", 0, 0755, 5, false},
  };
  onOneDay([&](std::chrono::sys_days today) {
    const TwoRunLog twoRuns = twoRunLog(today, 10);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      TempDir base;
      const std::string directory = base.file("quolex");
      ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
      const std::string log = directory + "/quolex.log";
      writeFile(log, twoRuns.original);
      ASSERT_EQ(chown(directory.c_str(), c.owner, c.owner), 0);
      // Unlike the mode given to mkdir, this one is not cut by the umask, so 0757 keeps its write
      // bit for others.
      ASSERT_EQ(chmod(directory.c_str(), c.mode), 0);
      // The child opens the directory by path as nobody, so it needs search permission on the
      // parent too.
      ASSERT_EQ(chmod(base.path().c_str(), 0755), 0);
      if (c.aclBits >= 0) {
        const std::string acl = aclGivingNobody(static_cast<uint16_t>(c.aclBits));
        // Set after chmod, which would otherwise change entries of the ACL.
        if (setxattr(directory.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) !=
            0) {
          // This leaves the whole lambda, but the ACL cases come last, so the plain modes have
          // been tested by then.
          GTEST_SKIP() << "no ACLs here: " << std::strerror(errno);
        }
      }
      // Declared after `base`, so the child is killed and reaped before the temporary directory
      // object goes.
      const LockHolder holder(directory);
      ASSERT_TRUE(holder.holding());
      const RunResult run = runPraven({"30"}, directory);
      if (c.stops) {
        EXPECT_EQ(run.exitCode, 70) << run.output;
        EXPECT_EQ(maskAddresses(run.output), report(runtime::errors::kPermissionDenied) +
                                                 "Another run is working in " + directory +
                                                 ": process " + std::to_string(holder.pid()) +
                                                 " (lock_holder) holds its lock\r\n");
        EXPECT_TRUE(readFile(log) == twoRuns.original) << "the log changed";
      } else {
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_TRUE(readFile(log) == twoRuns.trimmed) << "not the exact trim";
      }
      EXPECT_FALSE(fileExists(directory + "/quolex.bak"));
    }
  });
}

}  // namespace
}  // namespace testing_support
