// The pass run in-process on a system in memory, then crashed, on paper,
// at every moment of it: in every state the disk could be left in, the
// whole log or the complete trim must be there under one of the two names.
// And the same pass with every file call failing once: the log must then be
// back as it was, under its own name alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "crash_states.h"
#include "runtime/run/program.h"
#include "support/memory_platform.h"
#include "tool/praven.h"

namespace testing_support {
namespace {

using runtime::SystemError;

// 03-15-2024 minus 30 days is 02-14-2024.
const runtime::CalendarDate kToday{2024, 3, 15};
constexpr uint32_t kLogMode = 0640;
constexpr uint32_t kMailUser = 1000;
constexpr uint32_t kMailGroup = 1001;

// Enough lines that the search reads, and the copy writes, several blocks.
std::string lines(const std::string& text, int count) {
  std::string result;
  for (int i = 0; i < count; ++i) result += text + " " + std::to_string(i) + "\r\n";
  return result;
}

const std::string kOld = "Started 01/10/24 old run\r\n" + lines("an older line of the log", 3000);
const std::string kKept = "Started 02/14/24 kept run\r\n" + lines("a kept line of the log", 3000) +
                          "Started 03/15/24 today\r\nimportant\r\n";

struct Case {
  const char* what;
  std::string log;
  int exitCode;
  std::string end;  // quolex.log after the run
  bool trims;       // `end` is a trim, not the log as it was
  uint32_t user;    // who runs the pass
};

std::vector<Case> cases() {
  using namespace std::string_literals;
  const std::string today = "Started 03/15/24 today\r\nimportant\r\n";
  return {
      {"a trim from the middle, by root", kOld + kKept, 0, kKept, true, 0},
      {"a trim by the log's owner", kOld + kKept, 0, kKept, true, kMailUser},
      {"no run on the cutoff date", kOld + today, 0, kOld + today, false, kMailUser},
      {"an empty log", "", 0, "", false, kMailUser},
      {"error 5 before the match", kOld + "Started 01/1\r\n" + kKept, 5,
       kOld + "Started 01/1\r\n" + kKept, false, kMailUser},
      {"a byte 26 in the kept part", kOld + "Started 02/14/24 kept\r\nsubject: caf\x1a\r\n" + today,
       0, "Started 02/14/24 kept\r\nsubject: caf\r\n\x1a\r\n" + today, true, kMailUser},
  };
}

// Each run has a working directory of its own: the run-time keeps the one
// it opened from one run to the next, by its name.
std::string freshDirectory() {
  static int runs = 0;
  return "/var/log/mail" + std::to_string(++runs);
}

// The system in memory, which can also forget one sync, as a pass that
// left it out would: the call succeeds and nothing becomes durable.
class ForgetfulPlatform : public MemoryPlatform {
 public:
  using MemoryPlatform::MemoryPlatform;
  int forgetDirectorySync = 0;  // the nth syncDirectory(), from 1; 0 for none
  int forgetFileSync = 0;       // the nth sync()

  SystemError syncDirectory(int directory) override {
    if (++directorySyncs_ == forgetDirectorySync) return SystemError::kNone;
    return MemoryPlatform::syncDirectory(directory);
  }
  SystemError sync(int handle) override {
    if (++fileSyncs_ == forgetFileSync) return SystemError::kNone;
    return MemoryPlatform::sync(handle);
  }

 private:
  int directorySyncs_ = 0;
  int fileSyncs_ = 0;
};

struct PassRun {
  explicit PassRun(const Case& c) : system(freshDirectory()) {
    system.date = kToday;
    system.user = c.user;
    system.group = c.user;
    system.addFile("quolex.log", c.log, kLogMode, kMailUser, kMailGroup);
    before = system.durable();
  }
  int pass() {
    runtime::ScopedPlatform scope(system);
    std::string program = "praven";
    std::string days = "30";
    char* argv[] = {program.data(), days.data(), nullptr};
    return runtime::runProgram(2, argv, praven::PRAVEN);
  }

  ForgetfulPlatform system;
  DurableImage before;
};

std::string quoted(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += " " + name;
  return text;
}

// The file under `name`, in a few words: the log as it was, the trim, or
// how many bytes of something else.
std::string whatIsIn(const MemoryPlatform& system, const std::string& name, const Case& c) {
  const std::optional<std::string> bytes = system.contents(name);
  if (!bytes) return name + " missing";
  if (*bytes == c.log) return name + " holds the log as it was";
  if (*bytes == c.end) return name + " holds the trim";
  return name + " holds " + std::to_string(bytes->size()) + " other bytes";
}

struct Checked {
  size_t states = 0;
  size_t bad = 0;
};

// Every state a crash during the recorded run could leave must hold the
// whole log under either name, or the complete trim under the log's. Fails
// with the first few bad states when `report`.
Checked checkCrashStates(const Case& c, const PassRun& run, bool report = true) {
  Checked checked;
  const std::vector<FileOperation>& operations = run.system.operations();
  checked.states = forEachCrashState(
      run.before, operations, run.system.workingDirectoryInode(), [&](const CrashState& state) {
        const auto holds = [&](const char* name, const std::string& bytes) {
          const auto file = state.files.find(name);
          return file != state.files.end() && file->second == bytes;
        };
        if (holds("quolex.log", c.log) || holds("quolex.bak", c.log)) return;
        if (c.trims && holds("quolex.log", c.end)) return;
        if (++checked.bad <= 3 && report) {
          ADD_FAILURE() << "LOG LOST: neither the whole log (" << c.log.size()
                        << " bytes) nor the complete trim is on the disk after a crash during "
                        << c.what << "\n"
                        << describeCrash(state, operations);
        }
      });
  if (report) {
    EXPECT_EQ(checked.bad, 0u) << "bad crash states in " << c.what;
  }
  return checked;
}

TEST(CrashStates, EveryCrashLeavesTheWholeLogOrTheCompleteTrim) {
  size_t states = 0;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    PassRun run(c);
    EXPECT_EQ(run.pass(), c.exitCode) << run.system.output;

    // The end of the run, as the next run finds it.
    EXPECT_TRUE(run.system.contents("quolex.log") == c.end)
        << whatIsIn(run.system, "quolex.log", c);
    EXPECT_EQ(run.system.names(), std::vector<std::string>{"quolex.log"})
        << quoted(run.system.names());
    EXPECT_EQ(run.system.openFileHandles(), 0);
    const std::optional<runtime::FileInfo> info = run.system.info("quolex.log");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->mode, kLogMode);
    EXPECT_EQ(info->owner, kMailUser);
    EXPECT_EQ(info->group, kMailGroup);

    // The run made its changes durable in the order that keeps the log.
    const Checked checked = checkCrashStates(c, run);
    EXPECT_GT(checked.states, run.system.operations().size());
    states += checked.states;
  }
  std::printf("crash states checked: %zu\n", states);
}

// The check itself: a pass that leaves out any one of its syncs must leave
// some crash state without the log.
TEST(CrashStates, ForgottenSyncLosesTheLogInSomeCrashState) {
  const Case trim = cases()[1];
  const struct {
    const char* what;
    int directorySync;
    int fileSync;
  } forgotten[] = {
      {"the directory's sync after the move", 1, 0},
      {"the directory's sync after the create", 2, 0},
      {"the new log's sync", 0, 1},
  };
  for (const auto& f : forgotten) {
    SCOPED_TRACE(f.what);
    PassRun run(trim);
    run.system.forgetDirectorySync = f.directorySync;
    run.system.forgetFileSync = f.fileSync;
    EXPECT_EQ(run.pass(), 0);
    EXPECT_TRUE(run.system.contents("quolex.log") == trim.end);
    EXPECT_GT(checkCrashStates(trim, run, false).bad, 0u);
  }
}

// The error a failing call of each kind fits best.
SystemError fitting(FileCall call) {
  switch (call) {
    case FileCall::kOpenDirectory:
    case FileCall::kOpenForReading:
    case FileCall::kSetOwner:
    case FileCall::kRemove: return SystemError::kAccessDenied;
    case FileCall::kOpenForWriting:
    case FileCall::kCreateExclusive:
    case FileCall::kWrite: return SystemError::kNoSpace;
    case FileCall::kSetMode: return SystemError::kNotSupported;
    case FileCall::kRenameNoReplace:
    case FileCall::kRenameReplace: return SystemError::kBusy;
    default: return SystemError::kIo;
  }
}

const char* nameOf(FileCall call) {
  static const char* const kNames[] = {"openDirectory",
                                       "syncDirectory",
                                       "listDirectory",
                                       "openForReading",
                                       "openForWriting",
                                       "createExclusive",
                                       "read",
                                       "write",
                                       "truncate",
                                       "sync",
                                       "close",
                                       "fileInfo",
                                       "handleInfo",
                                       "setOwner",
                                       "setMode",
                                       "remove",
                                       "renameNoReplace",
                                       "renameReplace",
                                       "listAttributes",
                                       "getAttribute",
                                       "setAttribute",
                                       "removeAttribute",
                                       "getInodeFlags",
                                       "setInodeFlags"};
  return kNames[static_cast<int>(call)];
}

// Every file call of the pass failing once, the others going through: the
// run either completes as without the failure, or stops with the log back,
// byte for byte, under its own name alone. A crash during the stopped run
// is no worse than one during a run that went through.
TEST(CrashStates, EveryFailingCallLeavesTheLogAsItWas) {
  size_t failures = 0;
  size_t states = 0;
  for (const Case& c : cases()) {
    // The calls of the run without a failure; of a run that fails, those
    // from its report on put the log back.
    int calls = 0;
    int rollbackFrom = 0;
    {
      PassRun clean(c);
      clean.system.fault = [&](FileCall, int, const std::string&) {
        ++calls;
        if (rollbackFrom == 0 && clean.system.output.find(" in module ") != std::string::npos) {
          rollbackFrom = calls;
        }
        return SystemError::kNone;
      };
      ASSERT_EQ(clean.pass(), c.exitCode) << c.what;
    }
    for (int nth = 1; nth <= calls; ++nth) {
      PassRun run(c);
      int seen = 0;
      std::string failed;
      run.system.fault = [&](FileCall call, int, const std::string& name) {
        if (++seen != nth) return SystemError::kNone;
        failed = std::string(nameOf(call)) + "(" + name + ") failing with " +
                 std::string(runtime::describe(fitting(call)));
        return fitting(call);
      };
      const int exitCode = run.pass();
      SCOPED_TRACE(std::string(c.what) + ", call " + std::to_string(nth) + " of " +
                   std::to_string(calls) + ": " + failed + ", exit code " +
                   std::to_string(exitCode));
      ASSERT_FALSE(failed.empty());
      ++failures;
      if (rollbackFrom != 0 && nth >= rollbackFrom) {
        // A second failure, in the rollback itself: the log may stay aside,
        // whole, and the last line says where it is.
        const std::string& output = run.system.output;
        const std::string where = "quolex.log is in /";
        const bool leftAside = output.find(where) != std::string::npos && output.size() >= 2 &&
                               output.ends_with("quolex.bak\r\n");
        if (leftAside) {
          EXPECT_TRUE(run.system.contents("quolex.bak") == c.log)
              << whatIsIn(run.system, "quolex.bak", c);
          states += checkCrashStates(c, run).states;
          continue;
        }
      }
      EXPECT_EQ(run.system.names(), std::vector<std::string>{"quolex.log"})
          << quoted(run.system.names()) << "\n"
          << run.system.output;
      if (exitCode == 0) {
        EXPECT_TRUE(run.system.contents("quolex.log") == c.end)
            << whatIsIn(run.system, "quolex.log", c);
      } else {
        EXPECT_TRUE(run.system.contents("quolex.log") == c.log)
            << whatIsIn(run.system, "quolex.log", c) << ", "
            << whatIsIn(run.system, "quolex.bak", c);
        const std::optional<runtime::FileInfo> info = run.system.info("quolex.log");
        EXPECT_TRUE(info && info->mode == kLogMode && info->owner == kMailUser);
      }
      EXPECT_EQ(run.system.openFileHandles(), 0);
      states += checkCrashStates(c, run).states;
    }
  }
  std::printf("failing calls: %zu, crash states checked: %zu\n", failures, states);
}

// Two single failures the sweep above meets, each on its own.

// The look-up of the new name right after the move fails: the log must not
// stay aside without a word, where the next run refuses with 58.
TEST(CrashStates, LookUpFailingRightAfterTheMoveLeavesTheLogAsItWas) {
  const Case trim = cases()[1];
  PassRun run(trim);
  int lookUps = 0;
  run.system.fault = [&lookUps](FileCall call, int, const std::string& name) {
    // The first look-up finds no backup; the second follows the move.
    const bool afterMove = call == FileCall::kFileInfo && name == "quolex.bak" && ++lookUps == 2;
    return afterMove ? SystemError::kIo : SystemError::kNone;
  };
  EXPECT_EQ(run.pass(), 57);
  EXPECT_GE(lookUps, 2);
  EXPECT_EQ(run.system.names(), std::vector<std::string>{"quolex.log"})
      << "the log is left aside:" << quoted(run.system.names()) << "\n"
      << run.system.output;
  EXPECT_TRUE(run.system.contents("quolex.log") == trim.log)
      << whatIsIn(run.system, "quolex.log", trim);
}

// The new log's own look-up, right after it is made, fails: the run stops
// there, and the log must still be put back over the file it made.
TEST(CrashStates, NewLogLookUpFailingStillLetsTheLogBeReplacedBack) {
  const Case error5 = cases()[4];
  ASSERT_EQ(error5.exitCode, 5);
  PassRun run(error5);
  bool created = false;
  bool failed = false;
  run.system.fault = [&](FileCall call, int, const std::string&) {
    if (call == FileCall::kCreateExclusive) created = true;
    if (!created || failed || call != FileCall::kHandleInfo) return SystemError::kNone;
    failed = true;
    return SystemError::kIo;
  };
  EXPECT_EQ(run.pass(), 57);
  EXPECT_TRUE(failed);
  EXPECT_EQ(run.system.names(), std::vector<std::string>{"quolex.log"})
      << "both files are left:" << quoted(run.system.names()) << "\n"
      << run.system.output;
  EXPECT_TRUE(run.system.contents("quolex.log") == error5.log)
      << whatIsIn(run.system, "quolex.log", error5);
}

}  // namespace
}  // namespace testing_support
