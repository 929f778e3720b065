// The machine's lease-break time under its lock: a holder killed outright
// leaves the next the value to put back, any user can take the lock, and a
// wait for it ends.
#include "support/lease_break_time.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "support/temp_dir.h"

namespace testing_support {
namespace {

constexpr const char* kSetting = "/proc/sys/fs/lease-break-time";
const std::string kSaved = leaseBreakFile("saved");

TEST(LeaseBreakTime, AHolderKilledOutrightLeavesTheNextTheValueToPutBack) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to lower fs.lease-break-time";
  const pid_t holder = fork();
  if (holder == 0) {
    const LeaseBreakTime lowered(1, std::chrono::seconds(60));
    if (!lowered.held()) _exit(2);
    raise(SIGKILL);
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 2)
    GTEST_SKIP() << "the lock was held elsewhere for a minute";
  ASSERT_TRUE(WIFSIGNALED(status));
  // Whoever takes the lock next, shared or not, puts the value back first.
  const SteadyLeaseBreakTime next;
  if (!next.held()) GTEST_SKIP() << next.why();
  EXPECT_FALSE(fileExists(kSaved));
  EXPECT_NE(readFile(kSetting), "1\n");
}

TEST(LeaseBreakTime, AnotherUserCanTakeTheLock) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to be another user";
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  { const SteadyLeaseBreakTime made; }
  struct stat st {};
  ASSERT_EQ(stat(leaseBreakFile("lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  const pid_t user = fork();
  if (user == 0) {
    if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(2);
    const SteadyLeaseBreakTime steady;
    _exit(steady.held() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(user, &status, 0), user);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(LeaseBreakTime, AWaitForALockHeldElsewhereEndsAndSaysWhy) {
  // Held shared, as the writers' tests hold it: one that would lower the
  // setting waits its while, then gives up.
  const SteadyLeaseBreakTime holder;
  if (!holder.held()) GTEST_SKIP() << holder.why();
  const LeaseBreakLock waiter(LeaseBreakLock::Kind::kExclusive, std::chrono::seconds(1));
  EXPECT_FALSE(waiter.held());
  EXPECT_NE(waiter.why().find("for over 1 s"), std::string::npos) << waiter.why();
}

}  // namespace
}  // namespace testing_support
