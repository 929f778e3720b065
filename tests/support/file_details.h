// A file's details as the system's tools show them (getfacl, getfattr,
// lsattr, stat), the table of details that a log's replacement must keep,
// and scratch directories on each file system of the temporary places.
// Shared by the tests of the twin in the file services and of the binary.
#pragma once

#include <cstddef>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace testing_support {

// How a replacement ends for one case and one kind of run.
enum class TwinOutcome {
  kTwin,         // 0, and the new file looks like the old one
  kRefused,      // 70, and the log is left as it was
  kLocked,       // 75: an immutable or append-only log, left as it was
  kTrustedLost,  // 0, without the trusted.* attributes the run cannot see
};

// Who runs the replacement.
enum class TwinRunner {
  kRoot,     // root, on the log of a user without a name (4321:4321)
  kOwner,    // the log's owner, nobody
  kService,  // root with the powers praven@.service keeps
};

// Every runner, for the tests that make each case as each of them.
inline constexpr TwinRunner kTwinRunners[] = {TwinRunner::kRoot, TwinRunner::kOwner,
                                              TwinRunner::kService};
static_assert(std::size(kTwinRunners) == static_cast<size_t>(TwinRunner::kService) + 1);

struct TwinCase {
  const char* what;
  const char* mode;   // of the log, for chmod
  const char* setup;  // run by sh as root in the log's directory, after chmod
  TwinOutcome root;
  TwinOutcome owner;
  TwinOutcome service;

  [[nodiscard]] TwinOutcome outcomeFor(TwinRunner runner) const {
    return runner == TwinRunner::kRoot ? root : runner == TwinRunner::kOwner ? owner : service;
  }
};

const std::vector<TwinCase>& twinCases();

// The owner and group of the log for `runner`'s runs.
unsigned twinUser(TwinRunner runner);
unsigned twinGroup(TwinRunner runner);
const char* nameOf(TwinRunner runner);

// The name of a test instantiated for a runner.
inline std::string runnerTestName(const ::testing::TestParamInfo<TwinRunner>& info) {
  return nameOf(info.param);
}

// Runs `command` with sh; its standard output and error, and whether it
// exited with 0.
bool shell(const std::string& command, std::string& output);
std::string quoted(const std::string& text);

// Whether the tools the details are read and made with are installed,
// and the test runs as root; otherwise why not.
bool canMakeDetails(std::string& why);

// What getfacl, getfattr, lsattr and stat show of `name` in `directory`,
// the name left out.
std::string describeFile(const std::string& directory, const std::string& name);

// The lines of `text` but those that hold `word`.
std::string withoutLines(const std::string& text, const std::string& word);

// The kind of the file system that holds `path`: "ext4", "tmpfs", ...
std::string fileSystemOf(const std::string& path);

// A directory on each file system of $TMPDIR (or /tmp), /var/tmp and
// /dev/shm, open to every user's search, removed with its contents at the
// end (immutable and append-only flags cleared first).
class ScratchDirectories {
 public:
  ScratchDirectories();
  ~ScratchDirectories();
  ScratchDirectories(const ScratchDirectories&) = delete;
  ScratchDirectories& operator=(const ScratchDirectories&) = delete;

  std::vector<std::string> paths;
};

// Makes `directory` holding quolex.log with `bytes` for `runner`, as
// `c` says. False, with the output of the setup, when this file system
// cannot keep what the case asks for; throws when the directory or the
// log cannot be made at all.
bool makeTwinCase(const TwinCase& c, TwinRunner runner, const std::string& directory,
                  const std::string& bytes, std::string& output);

// Makes every case of the table for `runner`, holding the log `bytes`, in a
// directory of its own on each scratch file system, and calls `check` on
// it, the file system and the case named in each failure. A case that a
// file system cannot keep is passed over with a line that says so. How
// many cases were checked.
int forEachTwinCase(
    TwinRunner runner, const std::string& bytes,
    const std::function<void(const TwinCase& c, const std::string& directory)>& check);

}  // namespace testing_support
