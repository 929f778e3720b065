// The new file as the old one's twin on real file systems: for the table
// of details (made with setfacl, setfattr, chattr and chmod on the old
// log), the new file after beginTwin(), a write and completeTwin() looks
// the same to getfacl, getfattr, lsattr and stat, or the run is refused.
// Each case runs as root, as the log's owner and with the powers the
// service keeps, on every file system of the temporary directories.
#include <grp.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "gtest/gtest.h"
#include "runtime/files/replacement/file_twin.h"
#include "runtime/platform/platform.h"
#include "support/file_details.h"

namespace testing_support {
namespace {

using runtime::SystemError;

// The powers of praven@.service: root's changes of owner and its overrides
// of file access and ownership checks, nothing else.
bool keepServicePowers() {
  const uint64_t kept =
      (uint64_t{1} << CAP_CHOWN) | (uint64_t{1} << CAP_DAC_OVERRIDE) | (uint64_t{1} << CAP_FOWNER);
  for (int cap = 0; cap <= 63; ++cap) {
    if ((kept & (uint64_t{1} << cap)) == 0 && prctl(PR_CAPBSET_READ, cap) == 1 &&
        prctl(PR_CAPBSET_DROP, cap) != 0) {
      return false;
    }
  }
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  data[0].effective = data[0].permitted = static_cast<uint32_t>(kept);
  return syscall(SYS_capset, &header, data) == 0;
}

bool become(TwinRunner runner) {
  const gid_t group = twinGroup(runner);
  const uid_t user = twinUser(runner);
  switch (runner) {
    case TwinRunner::kRoot: return true;
    case TwinRunner::kOwner:
      return setgroups(0, nullptr) == 0 && setresgid(group, group, group) == 0 &&
             setresuid(user, user, user) == 0;
    case TwinRunner::kService: return keepServicePowers();
  }
  return false;
}

// The replacement's steps in a child with the runner's powers: the error
// number, 0, or 200 and up when the test itself could not go on.
int twinAs(TwinRunner runner, const std::string& directory) {
  std::cout.flush();
  const pid_t child = fork();
  if (child < 0) return 254;
  if (child == 0) {
    runtime::setPlatform({});  // every part the POSIX one
    runtime::FileSystem& system = runtime::fileSystem();
    if (!become(runner)) _exit(201);
    int handle = -1;
    int original = -1;
    int copy = -1;
    runtime::FileInfo info;
    if (system.openDirectory(directory, handle) != SystemError::kNone ||
        system.openForReading(handle, "quolex.log", original) != SystemError::kNone ||
        system.handleInfo(original, info) != SystemError::kNone ||
        system.createExclusive(handle, "quolex.new", copy) != SystemError::kNone) {
      _exit(202);
    }
    if (auto error = runtime::files::detail::beginTwin(original, info, copy)) {
      _exit(runtime::valueOf(*error));
    }
    size_t written = 0;
    if (system.write(copy, "kept\r\n", 6, written) != SystemError::kNone) _exit(203);
    if (auto error = runtime::files::detail::completeTwin(original, info, copy)) {
      _exit(runtime::valueOf(*error));
    }
    _exit(0);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return 255;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

class FileTwinOnDisk : public ::testing::TestWithParam<TwinRunner> {};

TEST_P(FileTwinOnDisk, TheNewFileLooksLikeTheOldOne) {
  std::string why;
  if (!canMakeDetails(why)) GTEST_SKIP() << why;
  const TwinRunner runner = GetParam();
  const int checked = forEachTwinCase(
      runner, "old\r\nkept\r\n", [&](const TwinCase& c, const std::string& directory) {
        const int result = twinAs(runner, directory);
        switch (c.outcomeFor(runner)) {
          case TwinOutcome::kTwin:
            EXPECT_EQ(result, 0);
            if (result != 0) break;
            EXPECT_EQ(describeFile(directory, "quolex.new"), describeFile(directory, "quolex.log"));
            break;
          case TwinOutcome::kTrustedLost: {
            EXPECT_EQ(result, 0);
            if (result != 0) break;
            const std::string copy = describeFile(directory, "quolex.new");
            EXPECT_EQ(copy.find("trusted."), std::string::npos) << copy;
            EXPECT_EQ(copy, withoutLines(describeFile(directory, "quolex.log"), "trusted."));
            break;
          }
          case TwinOutcome::kRefused: EXPECT_EQ(result, 70); break;
          case TwinOutcome::kLocked: EXPECT_EQ(result, 75); break;
        }
      });
  if (checked == 0) GTEST_SKIP() << "no temporary directory keeps the details of the table";
}

INSTANTIATE_TEST_SUITE_P(Runners, FileTwinOnDisk, ::testing::ValuesIn(kTwinRunners),
                         runnerTestName);

}  // namespace
}  // namespace testing_support
