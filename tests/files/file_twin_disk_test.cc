// The new file as the old one's twin on real file systems: for a table of
// details, made with setfacl, setfattr, chattr and chmod on the old log,
// the new file after beginTwin(), a write and completeTwin() looks the
// same to getfacl, getfattr, lsattr and stat, or the run is refused.
// Each case runs as root, as the log's owner and with the powers the
// service keeps, on every file system of the temporary directories.
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "runtime/files/file_twin.h"
#include "runtime/platform/platform.h"

namespace testing_support {
namespace {

using runtime::SystemError;

enum class Runner { kRoot, kOwner, kService };

enum class Expect {
  kTwin,         // 0, and the new file looks like the old one
  kRefused,      // 70
  kLocked,       // 75: an immutable or append-only log
  kTrustedLost,  // 0, without the trusted.* attributes the run cannot see
};

struct Case {
  const char* what;
  const char* mode;   // of the log, for chmod
  const char* setup;  // run by sh as root in the log's directory, after chmod
  Expect root;
  Expect owner;
  Expect service;
};

constexpr Expect kTwin = Expect::kTwin;
constexpr Expect kRefused = Expect::kRefused;
constexpr Expect kLocked = Expect::kLocked;
constexpr Expect kTrustedLost = Expect::kTrustedLost;

// The log is owned by `$OWNER`; the owner's runs are those of nobody, the
// others' are root's on the file of a user without a name.
const Case kCases[] = {
    {"a plain log", "0640", "", kTwin, kTwin, kTwin},
    {"the directory's default ACL, none on the log", "0640", "setfacl -d -m u:daemon:rwx,g::rwx .",
     kTwin, kTwin, kTwin},
    {"an access ACL with a mask", "0640", "setfacl -m u:daemon:rw,g:daemon:r quolex.log", kTwin,
     kTwin, kTwin},
    {"an access ACL and the directory's default ACL", "0600",
     "setfacl -d -m u:daemon:rwx . && setfacl -m u:daemon:r,m::r quolex.log", kTwin, kTwin, kTwin},
    {"user attributes", "0640",
     "setfattr -n user.origin -v mail quolex.log && setfattr -n user.bytes -v 0x00ff0a0d "
     "quolex.log",
     kTwin, kTwin, kTwin},
    {"a security label", "0640", "setfattr -n security.praven_test -v label quolex.log", kTwin,
     kRefused, kRefused},
    {"a trusted attribute", "0640", "setfattr -n trusted.praven_test -v 1 quolex.log", kTwin,
     kTrustedLost, kTrustedLost},
    {"a file capability", "0755",
     "setfattr -n security.capability -v 0x0100000200200000000000000000000000000000 quolex.log",
     kTwin, kRefused, kRefused},
    {"set-user-id", "4755", "", kTwin, kTwin, kTwin},
    // The service may not make a file set-group-id for a group it is not
    // in: the system drops the bit without a word.
    {"set-group-id", "2775", "", kTwin, kTwin, kRefused},
    {"sticky", "1644", "", kTwin, kTwin, kTwin},
    {"set-id bits with an access ACL", "6750", "setfacl -m u:daemon:rwx quolex.log", kTwin, kTwin,
     kRefused},
    {"nodump", "0640", "chattr +d quolex.log", kTwin, kTwin, kTwin},
    {"nodump and noatime", "0640", "chattr +dA quolex.log", kTwin, kTwin, kTwin},
    {"nodump on the directory alone", "0640", "chattr +d .", kTwin, kTwin, kTwin},
    {"immutable", "0640", "chattr +i quolex.log", kLocked, kLocked, kLocked},
    {"append-only", "0640", "chattr +a quolex.log", kLocked, kLocked, kLocked},
};

// Runs `command` with sh; its standard output and error, and whether it
// exited with 0.
bool shell(const std::string& command, std::string& output) {
  output.clear();
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return false;
  char buffer[4096];
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  const int status = pclose(pipe);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// What the tools show of a file, its name left out.
std::string describe(const std::string& directory, const std::string& name) {
  std::string output;
  const std::string file = quoted(name);
  shell("cd " + quoted(directory) + " && getfacl -cp -- " + file +
            " && getfattr -d -m - -e hex --absolute-names -- " + file +
            " | tail -n +2 && lsattr -d -- " + file + " | cut -d' ' -f1 && stat -c '%a %u %g' -- " +
            file,
        output);
  // getfattr ends each file's attributes with an empty line, and has none
  // for a file without attributes.
  std::string lines;
  for (size_t start = 0; start < output.size();) {
    size_t end = output.find('\n', start);
    end = end == std::string::npos ? output.size() : end + 1;
    if (end - start > 1) lines += output.substr(start, end - start);
    start = end;
  }
  return lines;
}

// The lines of `text` but those that hold `word`.
std::string without(const std::string& text, const std::string& word) {
  std::string kept;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(start, end - start);
    if (line.find(word) == std::string::npos) kept += line;
    start = end;
  }
  return kept;
}

// The powers of praven@.service: root's user, owner and file-access
// overrides alone.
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

bool become(Runner runner, uid_t user, gid_t group) {
  switch (runner) {
    case Runner::kRoot: return true;
    case Runner::kOwner:
      return setgroups(0, nullptr) == 0 && setresgid(group, group, group) == 0 &&
             setresuid(user, user, user) == 0;
    case Runner::kService: return keepServicePowers();
  }
  return false;
}

// The replacement's steps, in a child with the runner's powers: the error
// number, 0, or 200 and up when the test itself could not go on.
int twinAs(Runner runner, uid_t user, gid_t group, const std::string& directory) {
  std::cout.flush();
  const pid_t child = fork();
  if (child < 0) return 254;
  if (child == 0) {
    runtime::setPlatform(nullptr);
    runtime::Platform& system = runtime::platform();
    if (!become(runner, user, group)) _exit(201);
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

std::string fileSystemOf(const std::string& path) {
  struct statfs fs {};
  if (statfs(path.c_str(), &fs) != 0) return "unknown";
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53: return "ext4";
    case 0x01021994: return "tmpfs";
    case 0x794C7630: return "overlay";
    case 0x9123683E: return "btrfs";
    case 0x58465342: return "xfs";
    default: return "type " + std::to_string(static_cast<unsigned long>(fs.f_type));
  }
}

// A directory on each file system of the usual temporary places, removed
// with its contents at the end.
class ScratchDirectories {
 public:
  ScratchDirectories() {
    const char* tmp = std::getenv("TMPDIR");
    std::set<dev_t> seen;
    for (const std::string& base : {std::string(tmp && *tmp ? tmp : "/tmp"),
                                    std::string("/var/tmp"), std::string("/dev/shm")}) {
      struct stat st {};
      if (stat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !seen.insert(st.st_dev).second) {
        continue;
      }
      std::string pattern = base + "/praven-twin-XXXXXX";
      if (mkdtemp(pattern.data()) == nullptr) continue;
      chmod(pattern.c_str(), 0755);  // the owner's runs reach their directories
      paths.push_back(pattern);
    }
  }
  ~ScratchDirectories() {
    for (const std::string& path : paths) {
      std::string ignored;
      shell("chattr -R -ia " + quoted(path), ignored);
      std::error_code error;
      std::filesystem::remove_all(path, error);
    }
  }
  ScratchDirectories(const ScratchDirectories&) = delete;
  ScratchDirectories& operator=(const ScratchDirectories&) = delete;

  std::vector<std::string> paths;
};

class FileTwinOnDisk : public ::testing::TestWithParam<Runner> {};

TEST_P(FileTwinOnDisk, TheNewLogLooksLikeTheOldOne) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root (owners, trusted.* and security.* attributes)";
  std::string missing;
  if (!shell("command -v getfacl setfacl getfattr setfattr lsattr chattr", missing)) {
    GTEST_SKIP() << "needs getfacl, setfacl (acl), getfattr, setfattr (attr), lsattr, chattr";
  }
  const Runner runner = GetParam();
  const passwd* nobody = getpwnam("nobody");
  const uid_t user = runner == Runner::kOwner ? (nobody ? nobody->pw_uid : 65534) : 4321;
  const gid_t group = runner == Runner::kOwner ? (nobody ? nobody->pw_gid : 65534) : 4321;
  const std::string owner = std::to_string(user) + ":" + std::to_string(group);

  ScratchDirectories scratch;
  int ran = 0;
  for (const std::string& base : scratch.paths) {
    const std::string fileSystem = fileSystemOf(base);
    int index = 0;
    for (const Case& c : kCases) {
      SCOPED_TRACE(fileSystem + ": " + c.what);
      const std::string directory = base + "/" + std::to_string(index++);
      const std::string file = directory + "/quolex.log";
      std::string output;
      ASSERT_TRUE(shell("mkdir " + quoted(directory) + " && chown " + owner + " " +
                            quoted(directory) + " && printf 'old\\r\\nkept\\r\\n' > " +
                            quoted(file) + " && chown " + owner + " " + quoted(file) +
                            " && chmod " + c.mode + " " + quoted(file),
                        output))
          << output;
      if (*c.setup != '\0' &&
          !shell("cd " + quoted(directory) + " && OWNER=" + owner + " " + c.setup, output)) {
        std::cout << "skipped on " << fileSystem << ": " << c.what << ": " << output;
        continue;
      }
      ++ran;
      const Expect expect = runner == Runner::kRoot    ? c.root
                            : runner == Runner::kOwner ? c.owner
                                                       : c.service;
      const int result = twinAs(runner, user, group, directory);
      switch (expect) {
        case Expect::kTwin:
          EXPECT_EQ(result, 0);
          if (result != 0) break;
          EXPECT_EQ(describe(directory, "quolex.new"), describe(directory, "quolex.log"));
          break;
        case Expect::kTrustedLost: {
          EXPECT_EQ(result, 0);
          if (result != 0) break;
          const std::string copy = describe(directory, "quolex.new");
          EXPECT_EQ(copy.find("trusted."), std::string::npos) << copy;
          EXPECT_EQ(copy, without(describe(directory, "quolex.log"), "trusted."));
          break;
        }
        case Expect::kRefused: EXPECT_EQ(result, 70); break;
        case Expect::kLocked: EXPECT_EQ(result, 75); break;
      }
    }
  }
  if (ran == 0) GTEST_SKIP() << "no temporary directory keeps the details of the table";
}

INSTANTIATE_TEST_SUITE_P(Runners, FileTwinOnDisk,
                         ::testing::Values(Runner::kRoot, Runner::kOwner, Runner::kService),
                         [](const ::testing::TestParamInfo<Runner>& info) {
                           switch (info.param) {
                             case Runner::kRoot: return "AsRoot";
                             case Runner::kOwner: return "AsTheOwner";
                             case Runner::kService: return "WithTheServicePowers";
                           }
                           return "Unknown";
                         });

}  // namespace
}  // namespace testing_support
