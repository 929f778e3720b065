// The pass as one step that either completes or leaves the log as it was:
// every failure a disk can give from the log's open to the old log's
// deletion, and a stop signal, injected into the pass run in-process on
// real files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "support/run_in_process.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace testing_support {
namespace {

using runtime::SystemError;
using enum runtime::SystemError;

// 03-15-2024 minus 30 days is 02-14-2024.
const runtime::CalendarDate kToday{2024, 3, 15};
// More than one block of dropped lines, so that a stop can come between
// two reads.
std::string filler() {
  std::string lines;
  for (int i = 0; i < 3000; ++i) lines += "an older line of some forty characters\r\n";
  return lines;
}
const std::string kLog = "Started 01/10/24 old\r\n" + filler() +
                         "Started 02/14/24 kept\r\nmore\r\nStarted 03/15/24 today\r\n";
const std::string kTrimmed = "Started 02/14/24 kept\r\nmore\r\nStarted 03/15/24 today\r\n";

// Fails the `nth` call (from 1) of `call` on any file with `error`, and
// notes whether the run reached that call.
class FailingPass : public TestPlatform {
 public:
  FailingPass(FileCall call, int nth, SystemError error) : call_(call), nth_(nth), error_(error) {
    date = kToday;
    fault = [this](FileCall c, int handle, const std::string&) {
      // The new log is made without a name where the file system can, and
      // under its private name where that fails: a create fails both.
      if (c == FileCall::kCreateUnnamed && call_ == FileCall::kCreateExclusive) return error_;
      if (c != call_ || (c == FileCall::kClose && isDirectory(handle)) || ++seen_ != nth_) {
        return kNone;
      }
      reached = true;
      return error_;
    };
  }
  bool reached = false;

 private:
  // Directory handles come and go with the working directory; only the
  // calls on files count.
  static bool isDirectory(int handle) {
    struct stat st {};
    return handle >= 0 && fstat(handle, &st) == 0 && S_ISDIR(st.st_mode);
  }
  FileCall call_;
  int nth_;
  SystemError error_;
  int seen_ = 0;
};

struct Case {
  const char* what;
  FileCall call;
  int nth;
  SystemError error;
  int exitCode;
};

// Each of these strikes after the log is checked; the run must stop with
// the error's number and the log must be back, byte for byte, under its
// name.
const Case kFailuresAfterTheMove[] = {
    {"directory sync after the exchange", FileCall::kSyncDirectory, 1, kIo, 57},
    {"no room for the new log", FileCall::kCreateExclusive, 1, kNoSpace, 61},
    {"no permission for the new log", FileCall::kCreateExclusive, 1, kAccessDenied, 75},
    {"mode refused", FileCall::kSetMode, 1, kNotSupported, 70},
    {"the exchange refused", FileCall::kRenameExchange, 1, kAccessDenied, 75},
    {"first read", FileCall::kRead, 1, kIo, 57},
    {"a later read", FileCall::kRead, 2, kIo, 57},
    {"write", FileCall::kWrite, 1, kNoSpace, 61},
    {"sync of the new log", FileCall::kSync, 1, kIo, 57},
    {"close", FileCall::kClose, 1, kIo, 57},
    {"delete of the backup", FileCall::kRemove, 1, kAccessDenied, 75},
};

TEST(Rollback, EveryFailureAfterTheMoveLeavesTheLogAsItWas) {
  for (const Case& c : kFailuresAfterTheMove) {
    SCOPED_TRACE(c.what);
    TempDir dir(true);
    writeFile(dir.file("quolex.log"), kLog);
    ASSERT_EQ(chmod(dir.file("quolex.log").c_str(), 0640), 0);
    FailingPass system(c.call, c.nth, c.error);
    EXPECT_EQ(runPassInProcess(), c.exitCode);
    EXPECT_TRUE(system.reached);
    EXPECT_EQ(readFile(dir.file("quolex.log")), kLog);
    EXPECT_FALSE(fileExists(dir.file("quolex.bak")));
    struct stat st {};
    ASSERT_EQ(stat(dir.file("quolex.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(system.output.find("The whole of"), std::string::npos) << system.output;
  }
}

// A refused change of owner is no silent success: the mail program would
// be locked out of its own log.
TEST(Rollback, RefusedOwnerStopsTheRun) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give the log another owner";
  TempDir dir(true);
  writeFile(dir.file("quolex.log"), kLog);
  ASSERT_EQ(chown(dir.file("quolex.log").c_str(), 1234, 5678), 0);
  FailingPass system(FileCall::kSetOwner, 1, kAccessDenied);
  EXPECT_EQ(runPassInProcess(), 70);
  EXPECT_EQ(readFile(dir.file("quolex.log")), kLog);
  EXPECT_FALSE(fileExists(dir.file("quolex.bak")));
}

// Only when the log cannot be put back are both files left, and the report
// says which one holds the log whole.
TEST(Rollback, FailedRollbackSaysWhereTheLogIs) {
  TempDir dir(true);
  writeFile(dir.file("quolex.log"), kLog);
  TestPlatform system;
  system.date = kToday;
  // The old log cannot be deleted, and the names cannot be exchanged back.
  int exchanges = 0;
  system.fault = [&exchanges](FileCall call, int, const std::string&) {
    if (call == FileCall::kRenameExchange && ++exchanges > 1) return kBusy;
    return call == FileCall::kRemove ? kIo : kNone;
  };
  EXPECT_EQ(runPassInProcess(), 57);
  EXPECT_EQ(readFile(dir.file("quolex.bak")), kLog);
  const std::string line =
      "The whole of " + dir.file("quolex.log") + " is in " + dir.file("quolex.bak") + "\r\n";
  ASSERT_GE(system.output.size(), line.size());
  EXPECT_EQ(system.output.substr(system.output.size() - line.size()), line);
}

// A stop signal anywhere after the move: the same rollback, no report, and
// the conventional status. One that comes as the backup is deleted finds
// the trim done, and ends the run with the same status.
TEST(Rollback, StopSignalPutsTheLogBack) {
  const struct {
    FileCall when;
    const std::string& log;
  } cases[] = {{FileCall::kCreateExclusive, kLog},
               {FileCall::kRead, kLog},
               {FileCall::kWrite, kLog},
               {FileCall::kSync, kLog},
               {FileCall::kRemove, kTrimmed}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.when));
    TempDir dir(true);
    writeFile(dir.file("quolex.log"), kLog);
    TestPlatform system;
    system.date = kToday;
    system.fault = [&system, &c](FileCall call, int, const std::string&) {
      const bool creates = c.when == FileCall::kCreateExclusive && call == FileCall::kCreateUnnamed;
      if ((call == c.when || creates) && system.stopSignal == 0) system.stopSignal = SIGTERM;
      return kNone;
    };
    EXPECT_EQ(runPassInProcess(), 128 + SIGTERM);
    EXPECT_EQ(readFile(dir.file("quolex.log")), c.log);
    EXPECT_FALSE(fileExists(dir.file("quolex.bak")));
    EXPECT_EQ(system.output.find(" in module "), std::string::npos) << system.output;
  }
}

TEST(Rollback, CompletedPassIsNotUndone) {
  TempDir dir(true);
  writeFile(dir.file("quolex.log"), kLog);
  TestPlatform system;
  system.date = kToday;
  EXPECT_EQ(runPassInProcess(), 0);
  EXPECT_EQ(readFile(dir.file("quolex.log")), kTrimmed);
  EXPECT_FALSE(fileExists(dir.file("quolex.bak")));
}

}  // namespace
}  // namespace testing_support
