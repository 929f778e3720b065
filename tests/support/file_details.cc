/*
 * Builds log files with chosen owners, modes, ACLs, attributes and flags, and reads such details
 * back as text. A table pairs each kind of detail with the outcome expected for each runner. The
 * loop over that table makes scratch directories, sets up every case in a fresh subdirectory
 * through the shell, and hands those that could be made to the caller's check. The scratch
 * directories last only as long as that loop, so a check must not keep their paths.
 */
#include "support/file_details.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <stdexcept>

namespace testing_support {

namespace {

// Short names keep each row of the table below readable; the three outcomes at its end stand for
// root, owner and service, in that order.
constexpr TwinOutcome kTwin = TwinOutcome::kTwin;
constexpr TwinOutcome kRefused = TwinOutcome::kRefused;
constexpr TwinOutcome kLocked = TwinOutcome::kLocked;
constexpr TwinOutcome kTrustedLost = TwinOutcome::kTrustedLost;

// Serves as both the user and the group number.
constexpr unsigned kNamelessUser = 4321;

// Falls back to 65534 for both numbers when the system has no such entry.
unsigned nobody(bool group) {
  const passwd* entry = getpwnam("nobody");
  if (entry == nullptr) return 65534;
  return group ? entry->pw_gid : entry->pw_uid;
}

}  // namespace

// The table is built on the first call and lives until the program ends, so references to its rows
// stay valid.
const std::vector<TwinCase>& twinCases() {
  // The owner cannot set security.* attributes, nor see trusted.* ones;
  // the service keeps no power over either, nor over capabilities, nor
  // over set-group-id bits for a group it is not in, which the system
  // then drops without a word.
  static const std::vector<TwinCase> cases = {
      {"a plain log", "0640", "", kTwin, kTwin, kTwin},
      {"the directory's default ACL, none on the log", "0640",
       "setfacl -d -m u:daemon:rwx,g::rwx .", kTwin, kTwin, kTwin},
      {"an access ACL with a mask", "0640", "setfacl -m u:daemon:rw,g:daemon:r quolex.log", kTwin,
       kTwin, kTwin},
      {"an access ACL and the directory's default ACL", "0600",
       "setfacl -d -m u:daemon:rwx . && setfacl -m u:daemon:r,m::r quolex.log", kTwin, kTwin,
       kTwin},
      {"user attributes", "0640",
       "setfattr -n user.origin -v mail quolex.log && "
       "setfattr -n user.bytes -v 0x00ff0a0d quolex.log",
       kTwin, kTwin, kTwin},
      {"a security label", "0640", "setfattr -n security.praven_test -v label quolex.log", kTwin,
       kRefused, kRefused},
      {"a trusted attribute", "0640", "setfattr -n trusted.praven_test -v 1 quolex.log", kTwin,
       kTrustedLost, kTrustedLost},
      {"a file capability", "0755",
       "setfattr -n security.capability -v 0x0100000200200000000000000000000000000000 quolex.log",
       kTwin, kRefused, kRefused},
      {"set-user-id", "4755", "", kTwin, kTwin, kTwin},
      {"set-group-id", "2775", "", kTwin, kTwin, kRefused},
      {"sticky", "1644", "", kTwin, kTwin, kTwin},
      {"set-id bits with an access ACL", "6750", "setfacl -m u:daemon:rwx quolex.log", kTwin, kTwin,
       kRefused},
      {"nodump", "0640", "chattr +d quolex.log", kTwin, kTwin, kTwin},
      {"nodump and noatime", "0640", "chattr +dA quolex.log", kTwin, kTwin, kTwin},
      {"nodump on the directory alone", "0640", "chattr +d .", kTwin, kTwin, kTwin},
      // Flags that only some file systems keep: the others skip the case.
      {"synchronous writes", "0640", "chattr +S quolex.log", kTwin, kTwin, kTwin},
      {"compression", "0640", "chattr +c quolex.log", kTwin, kTwin, kTwin},
      {"secure deletion and undelete", "0640", "chattr +su quolex.log", kTwin, kTwin, kTwin},
      {"immutable", "0640", "chattr +i quolex.log", kLocked, kLocked, kLocked},
      {"append-only", "0640", "chattr +a quolex.log", kLocked, kLocked, kLocked},
  };
  return cases;
}

// The root and service runs share the same numeric owner; only the owner's run needs a log that
// belongs to nobody.
unsigned twinUser(TwinRunner runner) {
  return runner == TwinRunner::kOwner ? nobody(false) : kNamelessUser;
}

unsigned twinGroup(TwinRunner runner) {
  return runner == TwinRunner::kOwner ? nobody(true) : kNamelessUser;
}

// The result becomes part of a test name, where gtest takes only letters, digits and underscores,
// so a new name must hold no blanks.
const char* nameOf(TwinRunner runner) {
  switch (runner) {
    case TwinRunner::kRoot: return "AsRoot";
    case TwinRunner::kOwner: return "AsTheOwner";
    case TwinRunner::kService: return "WithTheServicePowers";
  }
  return "Unknown";
}

// False covers three cases: the pipe could not be opened, the command was ended by a signal, or it
// exited with a status other than 0. The output is cleared first, so nothing from an earlier call
// remains.
bool shell(const std::string& command, std::string& output) {
  output.clear();
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return false;
  char buffer[4096];
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  // The pipe is read to its end before this wait; a command with much output would otherwise block
  // on a full pipe or be cut short.
  const int status = pclose(pipe);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// The reason is written only when the answer is false.
bool canMakeDetails(std::string& why) {
  if (geteuid() != 0) {
    why = "needs root (owners, trusted.* and security.* attributes)";
    return false;
  }
  std::string output;
  if (!shell("command -v getfacl setfacl getfattr setfattr lsattr chattr", output)) {
    why = "needs getfacl, setfacl (acl), getfattr, setfattr (attr), lsattr and chattr (e2fsprogs)";
    return false;
  }
  return true;
}

std::string describeFile(const std::string& directory, const std::string& name) {
  std::string output;
  const std::string file = quoted(name);
  // Each tool runs from inside the directory, and the parts that name the file are cut away: -c
  // drops the header of getfacl, tail the first line of getfattr, and cut all but the flags of
  // lsattr. Descriptions of two files in different places can then be compared as plain strings.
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
    // A length of 1 is a lone line end, so "a\n\nb\n" comes out as "a\nb\n".
    if (end - start > 1) lines += output.substr(start, end - start);
    start = end;
  }
  return lines;
}

// The word may stand anywhere in a line, even inside a longer word, and the whole line goes with
// its line end. A last line without a line end is handled like the others.
std::string withoutLines(const std::string& text, const std::string& word) {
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

std::string fileSystemOf(const std::string& path) {
  struct statfs fs {};
  if (statfs(path.c_str(), &fs) != 0) return "unknown";
  switch (static_cast<unsigned long>(fs.f_type)) {
    // The ext2, ext3 and ext4 file systems share this number, so all three are reported as ext4.
    case 0xEF53: return "ext4";
    case 0x01021994: return "tmpfs";
    case 0x794C7630: return "overlay";
    case 0x9123683E: return "btrfs";
    case 0x58465342: return "xfs";
    default: return "type " + std::to_string(static_cast<unsigned long>(fs.f_type));
  }
}

ScratchDirectories::ScratchDirectories() {
  const char* tmp = std::getenv("TMPDIR");
  std::set<dev_t> seen;
  for (const std::string& base : {std::string(tmp && *tmp ? tmp : "/tmp"), std::string("/var/tmp"),
                                  std::string("/dev/shm")}) {
    struct stat st {};
    // The device number is recorded only once the place is known to be a directory. When /tmp and
    // /var/tmp lie on one device, the second is passed over, so the cases do not run twice on the
    // same file system.
    if (stat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !seen.insert(st.st_dev).second) {
      continue;
    }
    std::string pattern = base + "/praven-twin-XXXXXX";
    // Replaces the X characters in the string itself, so the pattern holds the real path
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr) continue;
    chmod(pattern.c_str(), 0755);  // the owner's runs reach their directories
    paths.push_back(pattern);
  }
}

ScratchDirectories::~ScratchDirectories() {
  for (const std::string& path : paths) {
    std::string ignored;
    // An immutable or append-only file cannot be deleted even by root, so this must come before
    // the removal.
    shell("chattr -R -ia " + quoted(path), ignored);
    // With an error code the removal reports failure here instead of throwing out of a destructor.
    std::error_code error;
    std::filesystem::remove_all(path, error);
  }
}

bool makeTwinCase(const TwinCase& c, TwinRunner runner, const std::string& directory,
                  const std::string& bytes, std::string& output) {
  const std::string owner =
      std::to_string(twinUser(runner)) + ":" + std::to_string(twinGroup(runner));
  const std::string file = quoted(directory + "/quolex.log");
  // Every byte becomes a three-digit octal escape for printf, a line feed \012 and a single quote
  // \047, so that none can end the quoted argument. The cast keeps bytes above 127 from turning
  // negative and printing more digits.
  std::string escaped;
  for (const char byte : bytes) {
    char octal[8];
    std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned char>(byte));
    escaped += octal;
  }
  // The mode is set after the owner because a change of owner can clear the set-user-id and
  // set-group-id bits, which would spoil a case such as 4755.
  if (!shell("mkdir " + quoted(directory) + " && chown " + owner + " " + quoted(directory) +
                 " && printf '" + escaped + "' > " + file + " && chown " + owner + " " + file +
                 " && chmod " + c.mode + " " + file,
             output)) {
    throw std::runtime_error("cannot make " + directory + ": " + output);
  }
  // An empty setup counts as done; joined after "&&" it would be a syntax error in the shell.
  return *c.setup == '\0' || shell("cd " + quoted(directory) + " && " + c.setup, output);
}

int forEachTwinCase(
    TwinRunner runner, const std::string& bytes,
    const std::function<void(const TwinCase& c, const std::string& directory)>& check) {
  // Destroyed on every way out, also when making a case throws, so the directories are cleaned up
  // then too.
  ScratchDirectories scratch;
  int checked = 0;
  for (const std::string& base : scratch.paths) {
    const std::string fileSystem = fileSystemOf(base);
    int index = 0;
    for (const TwinCase& c : twinCases()) {
      SCOPED_TRACE(fileSystem + ": " + c.what);
      // The index moves on even when the case is then skipped, so a half-made directory is not
      // used again.
      const std::string directory = base + "/" + std::to_string(index++);
      std::string output;
      if (!makeTwinCase(c, runner, directory, bytes, output)) {
        std::cout << "skipped on " << fileSystem << ": " << c.what << ": " << output;
        continue;
      }
      ++checked;
      check(c, directory);
    }
  }
  // Zero means that nothing was tested, either because no scratch directory could be made or
  // because every case was skipped.
  return checked;
}

}  // namespace testing_support
