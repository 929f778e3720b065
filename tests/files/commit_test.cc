// The commit of a replacement against what others do meanwhile, on real
// files: a second run in the directory, the old file cut short or edited
// in place while it is read, lease calls that fail, a stop that comes after
// the exchange, a look-up that says a file is gone when it is not, a writer
// waiting on the new file when the exchange must be taken back, a writer by
// a shared mapping, and private names all taken.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <set>
#include <string>

#include "files/files_fixture.h"
#include "support/test_platform.h"

namespace testing_support {
namespace {

namespace files = runtime::files;
using runtime::FileInfo;
using runtime::Lease;
using runtime::SystemError;

// The error a call raises, with the note its report adds.
struct Refusal {
  int error = 0;
  std::string note;
};

template <typename Call>
Refusal refusalOf(Call&& call) {
  try {
    call();
  } catch (const runtime::RuntimeError& error) {
    return {runtime::valueOf(error.number()), error.note()};
  }
  return {};
}

std::set<std::string> namesHere() {
  std::set<std::string> names;
  for (const char* name : {"quolex.log", "quolex.bak", ".quolex.log.new", ".quolex.log.new1"}) {
    if (fileExists(name)) names.insert(name);
  }
  return names;
}

// Reads the whole old file through channel 1 and copies it, from the
// second line on, to the new one on channel 2: a trim as the pass makes
// it. `meanwhile` runs once the copy is done, before the channels close.
template <typename Meanwhile>
std::string trim(Meanwhile meanwhile) {
  files::Replacement replacement("quolex.log", "quolex.bak");
  replacement.openForReading(1);
  replacement.createForWriting(2);
  std::string line;
  files::lineInput(1, line);
  files::copyLines(1, 2);
  meanwhile();
  files::close(1);
  files::close(2);
  return replacement.commit();
}

std::string trim() {
  return trim([] {});
}

uint64_t inodeOf(const char* path) {
  struct stat st {};
  EXPECT_EQ(lstat(path, &st), 0) << path;
  return st.st_ino;
}

const std::string kLog = "old line\r\nkept 1\r\nkept 2\r\nkept 3\r\n";
const std::string kTrim = "kept 1\r\nkept 2\r\nkept 3\r\n";

TEST_F(FilesTest, ASecondRunInTheDirectoryIsRefusedWithNothingChanged) {
  writeFile("quolex.log", kLog);
  const int directory = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(flock(directory, LOCK_EX | LOCK_NB), 0);
  const Refusal refused = refusalOf([] { trim(); });
  EXPECT_EQ(refused.error, 70);
  // The holder is named: this process, which could write the directory.
  std::string command = readFile("/proc/self/comm");
  command.pop_back();
  EXPECT_EQ(refused.note, "Another run is working in " + dir.path() + ": process " +
                              std::to_string(getpid()) + " (" + command + ") holds its lock");
  EXPECT_EQ(readFile("quolex.log"), kLog);
  EXPECT_EQ(namesHere(), std::set<std::string>{"quolex.log"});
  close(directory);
  EXPECT_EQ(refusalOf([] { trim(); }).error, 0);
  EXPECT_EQ(readFile("quolex.log"), kTrim);
}

// The old file cut short and written again, or edited in place, while it
// was read: what the copy read is not what the file holds, and the run
// refuses rather than take it for a file that grew.
TEST_F(FilesTest, AnOldFileChangedWhileItWasReadIsRefused) {
  struct Case {
    const char* what;
    void (*change)();
  };
  const Case cases[] = {
      {"cut short", [] { ASSERT_EQ(truncate("quolex.log", 10), 0); }},
      {"cut short and written again, longer than before",
       [] {
         writeFile("quolex.log", "new line after the cut\r\n");
         appendFile("quolex.log", "and another one, longer than the old log\r\n");
       }},
      {"nine bytes rewritten in place",
       [] {
         const int fd = open("quolex.log", O_WRONLY);
         ASSERT_EQ(pwrite(fd, "KEPT 2\r\nk", 9, 18), 9);
         close(fd);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile("quolex.log", kLog);
    std::string changed;
    const Refusal refused = refusalOf([&] {
      (void)trim([&] {
        c.change();
        changed = readFile("quolex.log");
      });
    });
    EXPECT_EQ(refused.error, 70);
    EXPECT_NE(refused.note.find(dir.file("quolex.log") + " was "), std::string::npos)
        << refused.note;
    EXPECT_EQ(readFile("quolex.log"), changed);
    EXPECT_EQ(namesHere(), std::set<std::string>{"quolex.log"});
  }
}

// Lines appended while the file is read are taken over; a lease held
// during the copy does not hold their writer up.
TEST_F(FilesTest, LinesAppendedWhileTheLeaseIsHeldAreTakenOver) {
  writeFile("quolex.log", kLog);
  EXPECT_EQ(trim([] {
              for (int i = 0; i < 3; ++i) appendFile("quolex.log", "late\r\n");
            }),
            "");
  EXPECT_EQ(readFile("quolex.log"), kTrim + "late\r\nlate\r\nlate\r\n");
  EXPECT_EQ(namesHere(), std::set<std::string>{"quolex.log"});
}

// A lease call that fails: only a first lease that finds no leases here
// lets the run go on without; any other failure, and any failure once a
// lease was granted, refuses with nothing changed.
TEST_F(FilesTest, LeaseFailuresRefuseUnlessLeasesDoNotApply) {
  struct Case {
    const char* what;
    int failing;  // the nth lease call fails
    SystemError error;
    int expected;
  };
  const Case cases[] = {
      {"no leases on this file system", 1, SystemError::kNotSupported, 0},
      {"not the owner, without the power to lease", 1, SystemError::kAccessDenied, 0},
      {"no memory for the lease", 1, SystemError::kOther, 70},
      {"the new log's write lease", 2, SystemError::kOther, 70},
      {"no leases, once one was granted", 3, SystemError::kNotSupported, 70},
      {"no memory at the commit", 3, SystemError::kOther, 70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile("quolex.log", kLog);
    TestPlatform system;
    int leases = 0;
    system.fault = [&](FileCall call, int, const std::string&) {
      return call == FileCall::kTakeLease && ++leases == c.failing ? c.error : SystemError::kNone;
    };
    EXPECT_EQ(refusalOf([] { trim(); }).error, c.expected);
    EXPECT_EQ(errorOf([] { files::closeAll(); }), 0);  // as the run's end closes them
    EXPECT_EQ(readFile("quolex.log"), c.expected == 0 ? kTrim : kLog);
    EXPECT_EQ(namesHere(), std::set<std::string>{"quolex.log"});
  }
}

// Without leases nothing holds off a writer whose open meets the change of
// names: the line it appends to the old log just before it, after the last
// take-over before it, is taken over after the exchange (or after the two
// moves, where names cannot be exchanged), not deleted with the old log.
TEST_F(FilesTest, WithoutLeasesALineAppendedAsTheNamesChangeIsKept) {
  for (const bool exchanges : {true, false}) {
    SCOPED_TRACE(exchanges ? "the names exchanged" : "the names moved");
    writeFile("quolex.log", kLog);
    TestPlatform system;
    system.fault = [&](FileCall call, int, const std::string&) {
      if (call == FileCall::kRenameExchange) {
        appendFile("quolex.log", "late\r\n");
        return exchanges ? SystemError::kNone : SystemError::kNotSupported;
      }
      return call == FileCall::kTakeLease ? SystemError::kNotSupported : SystemError::kNone;
    };
    EXPECT_EQ(refusalOf([] { trim(); }).error, 0);
    EXPECT_EQ(errorOf([] { files::closeAll(); }), 0);
    EXPECT_EQ(readFile("quolex.log"), kTrim + "late\r\n");
    EXPECT_EQ(namesHere(), std::set<std::string>{"quolex.log"});
  }
}

// Without leases the commit compares the first and last blocks of the kept
// part with the old log: a read that fails there proves nothing, and the
// run stops with its error, the log as it was.
TEST_F(FilesTest, AReadThatFailsInTheCheckWithoutLeasesRefuses) {
  class FailingReads final : public TestPlatform {
   public:
    bool armed = false;
    SystemError readAt(int handle, uint64_t offset, char* buffer, size_t size,
                       size_t& got) override {
      if (armed) return SystemError::kIo;
      return TestPlatform::readAt(handle, offset, buffer, size, got);
    }
  };
  writeFile("quolex.log", kLog);
  FailingReads system;
  system.fault = [&](FileCall call, int, const std::string&) {
    // The check follows the new log's turn to append-only writes.
    if (call == FileCall::kAppendOnly) system.armed = true;
    return call == FileCall::kTakeLease ? SystemError::kNotSupported : SystemError::kNone;
  };
  EXPECT_EQ(refusalOf([] { trim(); }).error, 57);
  EXPECT_EQ(errorOf([] { files::closeAll(); }), 0);
  EXPECT_EQ(readFile("quolex.log"), kLog);
  EXPECT_EQ(namesHere(), std::set<std::string>{"quolex.log"});
}

// A stop signal that comes once the names are exchanged, and breaks off
// the calls after it, waits until the commit is done: the trim stands and
// no backup is left. The caller then carries the stop out.
TEST_F(FilesTest, AStopAfterTheExchangeWaitsForTheCommit) {
  writeFile("quolex.log", kLog);
  TestPlatform system;
  system.fault = [&](FileCall call, int, const std::string&) {
    if (call == FileCall::kRenameExchange) system.stopSignal = SIGTERM;
    return SystemError::kNone;
  };
  EXPECT_EQ(refusalOf([] { trim(); }).error, 0);
  EXPECT_EQ(system.stopSignal, SIGTERM);
  EXPECT_EQ(readFile("quolex.log"), kTrim);
  EXPECT_EQ(namesHere(), std::set<std::string>{"quolex.log"});
}

// Look-ups as an odd file system answers them, and the new file's lease
// as a waiting writer leaves it.
class HostileSystem : public TestPlatform {
 public:
  uint64_t hidden = 0;         // a look-up of the backup name says this file is not there
  bool writerAtNew = false;    // a writer waits on the new log once the names are exchanged
  std::string swapAtExchange;  // renamed away, with a stranger put in its place

  SystemError fileInfo(int directory, const std::string& name, FileInfo& info) override {
    const SystemError error = TestPlatform::fileInfo(directory, name, info);
    if (error == SystemError::kNone && name == "quolex.bak" && info.inode == hidden) {
      return SystemError::kNotFound;
    }
    return error;
  }
  SystemError renameExchange(int directory, const std::string& a, const std::string& b) override {
    if (!swapAtExchange.empty() && a != "quolex.log" && b == "quolex.log") {
      EXPECT_EQ(std::rename(swapAtExchange.c_str(), "elsewhere"), 0);
      writeFile(swapAtExchange, "a stranger\r\n");
      swapAtExchange.clear();
    }
    const SystemError error = TestPlatform::renameExchange(directory, a, b);
    exchanged = exchanged || error == SystemError::kNone;
    return error;
  }
  Lease leaseHeld(int handle) override {
    const Lease held = TestPlatform::leaseHeld(handle);
    return writerAtNew && exchanged && held == Lease::kWrite ? Lease::kNone : held;
  }

 private:
  bool exchanged = false;
};

// A look-up that says the backup is gone when it is not: the old file's
// handle still shows a name, so it is not taken for deleted, and the
// exchange is taken back.
TEST_F(FilesTest, TheOldFileIsGoneOnlyWhenItsHandleSaysSo) {
  writeFile("quolex.log", kLog);
  HostileSystem system;
  system.hidden = inodeOf("quolex.log");
  EXPECT_EQ(refusalOf([] { trim(); }).error, 75);
  EXPECT_EQ(readFile("quolex.log"), kLog);
  EXPECT_EQ(namesHere(), std::set<std::string>{"quolex.log"});
}

// Where the exchange must be taken back but a writer may already wait on
// the new file, its open would go through on a file about to be deleted:
// the new file stays the log and the old one is retired; where the names
// are not the run's to retire, both stay and the note says where.
TEST_F(FilesTest, AnExchangeIsTakenBackOnlyWhereNoWriterWaits) {
  {
    writeFile("quolex.log", kLog);
    HostileSystem system;
    system.hidden = inodeOf("quolex.log");
    system.writerAtNew = true;
    // The backup cannot be confirmed gone, so it cannot be retired either.
    const Refusal refused = refusalOf([] { trim(); });
    EXPECT_EQ(refused.error, 75);
    EXPECT_EQ(refused.note,
              "The whole of " + dir.file("quolex.log") + " is in " + dir.file("quolex.bak"));
    EXPECT_EQ(readFile("quolex.log"), kTrim);
    EXPECT_EQ(readFile("quolex.bak"), kLog);
    std::remove("quolex.bak");
  }
  {
    // The backup's removal fails once: with a writer waiting, the second
    // try retires the old file, and the trim stands.
    writeFile("quolex.log", kLog);
    HostileSystem system;
    system.writerAtNew = true;
    int removals = 0;
    system.fault = [&](FileCall call, int, const std::string& name) {
      return call == FileCall::kRemove && name == "quolex.bak" && ++removals == 1
                 ? SystemError::kIo
                 : SystemError::kNone;
    };
    const Refusal refused = refusalOf([] { trim(); });
    EXPECT_EQ(refused.error, 57);
    EXPECT_EQ(refused.note,
              "The trimmed log is in " + dir.file("quolex.log") + "; the old one is gone");
    EXPECT_EQ(readFile("quolex.log"), kTrim);
    EXPECT_EQ(namesHere(), std::set<std::string>{"quolex.log"});
  }
  {
    writeFile("quolex.log", kLog);
    HostileSystem system;
    system.swapAtExchange = "quolex.log";
    system.writerAtNew = true;
    const Refusal refused = refusalOf([] { trim(); });
    EXPECT_EQ(refused.error, 75);
    EXPECT_EQ(refused.note, "What " + dir.file("quolex.log") +
                                " held as the names were exchanged is now " +
                                dir.file(".quolex.log.new"));
    EXPECT_EQ(readFile("quolex.log"), kTrim);
    EXPECT_EQ(readFile(".quolex.log.new"), "a stranger\r\n");
    EXPECT_EQ(readFile("elsewhere"), kLog);
  }
}

// The new log's channel belongs to the replacement: a commit with it (and
// the reading channel) still open writes it out first, and the trim
// stands as after the caller's own closes.
TEST_F(FilesTest, TheCommitClosesTheNewLogsChannelItself) {
  writeFile("quolex.log", kLog);
  std::string done = "unset";
  {
    files::Replacement replacement("quolex.log", "quolex.bak");
    replacement.openForReading(1);
    replacement.createForWriting(2);
    std::string line;
    files::lineInput(1, line);
    files::copyLines(1, 2);
    done = replacement.commit();
  }
  EXPECT_EQ(done, "");
  EXPECT_EQ(readFile("quolex.log"), kTrim);
  EXPECT_EQ(namesHere(), std::set<std::string>{"quolex.log"});
  // Channel 2 is free again.
  EXPECT_EQ(errorOf([] { files::openForWriting("other", 2); }), 0);
}

// A process that opens the old log just as the names are exchanged: the
// old file's read lease is found broken once, right after the exchange.
class LateOpenAtExchange : public TestPlatform {
 public:
  bool exchanged = false;
  bool opened = false;  // the late open was seen

  SystemError renameExchange(int directory, const std::string& a, const std::string& b) override {
    const SystemError error = TestPlatform::renameExchange(directory, a, b);
    exchanged = exchanged || error == SystemError::kNone;
    return error;
  }
  Lease leaseHeld(int handle) override {
    const Lease held = TestPlatform::leaseHeld(handle);
    if (!exchanged || opened || held != Lease::kRead) return held;
    opened = true;
    return Lease::kNone;
  }
};

// The take-over of a late writer's lines fails on the disk: the run says
// so with the disk's error, not as a writer that keeps the log, and the
// log is as it was.
TEST_F(FilesTest, AFailedTakeOverIsReportedAsItsOwnError) {
  writeFile("quolex.log", kLog);
  LateOpenAtExchange system;
  system.fault = [&](FileCall call, int, const std::string&) {
    return call == FileCall::kSync && system.exchanged ? SystemError::kIo : SystemError::kNone;
  };
  const Refusal refused = refusalOf([] { trim(); });
  ASSERT_TRUE(system.opened);
  EXPECT_EQ(refused.error, 57);
  EXPECT_EQ(refused.note, "");
  EXPECT_EQ(readFile("quolex.log"), kLog);
  EXPECT_EQ(namesHere(), std::set<std::string>{"quolex.log"});
}

// The same failed take-over, with another process opening the log just as
// the names are put back: its open reached the new file, and breaks that
// file's lease only after the run's last look before the exchange back.
// The new file would be deleted with the writer's lines in it; it is the
// log again instead, and both stay, the note true of each.
class LateOpenAtPutBack : public LateOpenAtExchange {
 public:
  int exchanges = 0;

  SystemError renameExchange(int directory, const std::string& a, const std::string& b) override {
    const SystemError error = LateOpenAtExchange::renameExchange(directory, a, b);
    if (error == SystemError::kNone) ++exchanges;
    return error;
  }
  Lease leaseHeld(int handle) override {
    const Lease held = LateOpenAtExchange::leaseHeld(handle);
    return exchanges >= 2 && held == Lease::kWrite ? Lease::kNone : held;
  }
};

TEST_F(FilesTest, AWriterThatOpensAsTheNamesArePutBackKeepsTheNewLog) {
  writeFile("quolex.log", kLog);
  LateOpenAtPutBack system;
  system.fault = [&](FileCall call, int, const std::string&) {
    return call == FileCall::kSync && system.exchanged ? SystemError::kIo : SystemError::kNone;
  };
  const Refusal refused = refusalOf([] { trim(); });
  ASSERT_TRUE(system.opened);
  EXPECT_EQ(system.exchanges, 3);  // the exchange, the one back, and the new log made the log again
  EXPECT_EQ(refused.error, 57);
  const std::string log = dir.file("quolex.log");
  const std::string old = dir.file(".quolex.log.new");
  EXPECT_EQ(refused.note, "The whole of " + log + " is in " + old + "\nA process that opened " +
                              log + " writes there, after the trim; what " + old +
                              " holds from byte " + std::to_string(kLog.size() + 1) +
                              " on is not in it");
  EXPECT_EQ(readFile("quolex.log"), kTrim);
  EXPECT_EQ(readFile(".quolex.log.new"), kLog);
  EXPECT_EQ(namesHere(), (std::set<std::string>{"quolex.log", ".quolex.log.new"}));
}

// The same late open, with another process already waiting to write the
// new log: the take-over lets the late open through, and what the old log
// holds after that may be lines the new one lacks. `late` is appended to
// the old log as the late open's lines once its lease is let go; `fault`
// may fail the calls after the exchange.
class LateOpenBesideAWriterAtNew : public LateOpenAtExchange {
 public:
  std::string late;
  std::function<SystemError(FileCall call)> afterExchange;

  LateOpenBesideAWriterAtNew() {
    fault = [this](FileCall call, int, const std::string&) {
      if (!exchanged) return SystemError::kNone;
      if (call == FileCall::kTakeLease && !late.empty()) {
        appendFile(".quolex.log.new", late);  // the old log, its lease let go
        late.clear();
      }
      return afterExchange ? afterExchange(call) : SystemError::kNone;
    };
  }
  Lease leaseHeld(int handle) override {
    const Lease held = LateOpenAtExchange::leaseHeld(handle);
    return exchanged && held == Lease::kWrite ? Lease::kNone : held;
  }
};

// What the two files stay as, where lines the late open wrote cannot be
// taken over while a writer waits on the new log: the trim under the name,
// the whole old log under the private name, and a note that says from
// which byte it holds what the new one lacks.
void expectBothWithTheGap(const TempDir& dir, const Refusal& refused, const std::string& why,
                          const std::string& lateLines) {
  const std::string log = dir.file("quolex.log");
  const std::string old = dir.file(".quolex.log.new");
  EXPECT_EQ(refused.note, (why.empty() ? "" : why + "\n") + "The whole of " + log + " is in " +
                              old + "\nA process that opened " + log +
                              " writes there, after the trim; what " + old + " holds from byte " +
                              std::to_string(kLog.size() + 1) + " on is not in it");
  EXPECT_EQ(readFile("quolex.log"), kTrim);
  EXPECT_EQ(readFile(".quolex.log.new"), kLog + lateLines);
  EXPECT_FALSE(fileExists("quolex.bak"));
}

// The old log's lease, asked again once the late open is let through,
// cannot be had: the system refuses it, or a writer keeps the old log open
// (and a stop comes meanwhile). The old log may hold that writer's lines,
// so it is never retired: both stay, and the note is true of each.
TEST_F(FilesTest, ALeaseNotHadAgainAfterALateOpenKeepsBothLogs) {
  const struct {
    const char* what;
    SystemError error;
    bool stop;
    std::string why;
  } cases[] = {
      {"refused", SystemError::kOther, false,
       "The system refused a lease on " + dir.file(".quolex.log.new") +
           ", so the run cannot tell whether it is being written"},
      {"a writer", SystemError::kWouldBlock, false,
       "Another process has " + dir.file("quolex.log") + " open for writing"},
      {"a writer, and a stop", SystemError::kWouldBlock, true,
       "Another process has " + dir.file("quolex.log") + " open for writing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile("quolex.log", kLog);
    LateOpenBesideAWriterAtNew system;
    system.late = "late 1\r\n";
    system.afterExchange = [&](FileCall call) {
      if (call != FileCall::kTakeLease) return SystemError::kNone;
      if (c.stop) system.stopSignal = SIGTERM;
      return c.error;
    };
    const Refusal refused = refusalOf([] { trim(); });
    ASSERT_TRUE(system.opened);
    EXPECT_EQ(refused.error, 70);
    expectBothWithTheGap(dir, refused, c.why, "late 1\r\n");
    std::remove(".quolex.log.new");
  }
}

// The late open's lines reach the new log only in part: the disk fills
// mid-block. The new log is cut back to where it was before the block, so
// that no torn copy stands in it before the lines of the writer that waits
// there; both stay, and the note says from which byte the old log holds
// the lines.
TEST_F(FilesTest, ATakeOverCutShortByTheDiskLeavesNoTornCopy) {
  writeFile("quolex.log", kLog);
  LateOpenBesideAWriterAtNew system;
  const std::string late = "late 1\r\nlate 2\r\nlate 3\r\n";
  system.late = late;
  system.writeLimit = 5;
  int writes = 0;
  system.afterExchange = [&](FileCall call) {
    return call == FileCall::kWrite && ++writes == 3 ? SystemError::kNoSpace : SystemError::kNone;
  };
  const Refusal refused = refusalOf([] { trim(); });
  ASSERT_TRUE(system.opened);
  ASSERT_EQ(writes, 3);
  EXPECT_EQ(refused.error, 61);
  expectBothWithTheGap(dir, refused, "", late);
}

// The late open at the exchange, whose take-over's sync fails, so that
// the names must go back; and the new log reached by another process in a
// way the run's first look cannot see: a writer's lines already in it,
// though its lease was never broken (one let in while the lease was let
// go, gone again), or an open that looked the log's name up before the
// names went back and meets the lease only after the run asked (the lease
// shows broken from the exchange back on). `failAgain` fails the exchange
// that would make the new log the log once more.
class NewLogReachedAsTheNamesGoBack : public LateOpenAtExchange {
 public:
  enum class Reach { kLinesWithoutABreak, kOpenAfterTheLook };
  explicit NewLogReachedAsTheNamesGoBack(Reach reach, bool failAgain) : reach_(reach) {
    fault = [this, failAgain](FileCall call, int handle, const std::string&) {
      if (!exchanged) return SystemError::kNone;
      if (call == FileCall::kRenameExchange && failAgain && exchanges_ == 2) {
        return SystemError::kIo;
      }
      if (call != FileCall::kSync) return SystemError::kNone;
      // The take-over's sync, on the new log's own handle.
      if (reach_ == Reach::kLinesWithoutABreak && !wrote_) {
        wrote_ = ::write(handle, "other 1\r\n", 9) == 9;
      }
      return SystemError::kIo;
    };
  }
  SystemError renameExchange(int directory, const std::string& a, const std::string& b) override {
    const SystemError error = LateOpenAtExchange::renameExchange(directory, a, b);
    if (error == SystemError::kNone) ++exchanges_;
    return error;
  }
  Lease leaseHeld(int handle) override {
    const Lease held = LateOpenAtExchange::leaseHeld(handle);
    const bool broken = reach_ == Reach::kOpenAfterTheLook && exchanges_ >= 2;
    return broken && held == Lease::kWrite ? Lease::kNone : held;
  }

 private:
  Reach reach_;
  int exchanges_ = 0;
  bool wrote_ = false;
};

// A new log that another process has reached is never deleted, whether the
// run's first look saw it or not: the new log stays the log, or is made
// the log again after the names went back, and the whole old log stays
// under the private name; where the names cannot go back once more, the
// old log is the log and the note names the private file as where that
// process writes.
TEST_F(FilesTest, ANewLogReachedByAnotherProcessIsNeverDeleted) {
  using Reach = NewLogReachedAsTheNamesGoBack::Reach;
  const std::string log = dir.file("quolex.log");
  const std::string own = dir.file(".quolex.log.new");
  const std::string bothStay = "The whole of " + log + " is in " + own +
                               "\nA process that opened " + log +
                               " writes there, after the trim; what " + own + " holds from byte " +
                               std::to_string(kLog.size() + 1) + " on is not in it";
  const struct {
    const char* what;
    Reach reach;
    bool failAgain;
    std::string named;   // what quolex.log holds after the run
    std::string beside;  // and .quolex.log.new
    std::string note;
  } cases[] = {
      {"a writer's lines, the lease never broken", Reach::kLinesWithoutABreak, false,
       kTrim + "other 1\r\n", kLog, bothStay},
      {"an open that meets the lease after the look", Reach::kOpenAfterTheLook, false, kTrim, kLog,
       bothStay},
      {"the same, the names not going back once more", Reach::kOpenAfterTheLook, true, kLog, kTrim,
       "A process that opened " + log + " as the names went back writes to " + own +
           ", after the trim"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile("quolex.log", kLog);
    NewLogReachedAsTheNamesGoBack system(c.reach, c.failAgain);
    const Refusal refused = refusalOf([] { trim(); });
    ASSERT_TRUE(system.opened);
    EXPECT_EQ(refused.error, 57);
    EXPECT_EQ(refused.note, c.note);
    EXPECT_EQ(readFile("quolex.log"), c.named);
    EXPECT_EQ(readIfThere(".quolex.log.new").value_or("(none)"), c.beside);
    EXPECT_FALSE(fileExists("quolex.bak"));
    std::remove(".quolex.log.new");
  }
}

// Where the names cannot be exchanged, the moves are taken back when the
// old log cannot be deleted under the backup name; an open that reached
// the new log under the log's name meets its lease only once the moves
// are back (the lease shows broken from then on): the new log stays under
// its private name, which the note names as where that process writes.
TEST_F(FilesTest, ANewLogReachedAsTheMovesGoBackIsKept) {
  class MovesOnly : public TestPlatform {
   public:
    int moves = 0;
    SystemError renameExchange(int, const std::string&, const std::string&) override {
      return SystemError::kNotSupported;
    }
    SystemError renameNoReplace(int directory, const std::string& from,
                                const std::string& to) override {
      const SystemError error = TestPlatform::renameNoReplace(directory, from, to);
      if (error == SystemError::kNone) ++moves;
      return error;
    }
    Lease leaseHeld(int handle) override {
      const Lease held = TestPlatform::leaseHeld(handle);
      return moves >= 4 && held == Lease::kWrite ? Lease::kNone : held;
    }
  };
  writeFile("quolex.log", kLog);
  MovesOnly system;
  system.fault = [](FileCall call, int, const std::string& name) {
    return call == FileCall::kRemove && name == "quolex.bak" ? SystemError::kIo
                                                             : SystemError::kNone;
  };
  const Refusal refused = refusalOf([] { trim(); });
  ASSERT_EQ(system.moves, 4);
  EXPECT_EQ(refused.error, 57);
  EXPECT_EQ(refused.note, "A process that opened " + dir.file("quolex.log") +
                              " as the names went back writes to " + dir.file(".quolex.log.new") +
                              ", after the trim");
  EXPECT_EQ(readFile("quolex.log"), kLog);
  EXPECT_EQ(readFile(".quolex.log.new"), kTrim);
  EXPECT_FALSE(fileExists("quolex.bak"));
}

TEST_F(FilesTest, AllPrivateNamesTakenHaveTheirOwnRefusal) {
  writeFile("quolex.log", kLog);
  writeFile(".quolex.log.new", "left\r\n");
  for (int i = 1; i < 100; ++i) writeFile(".quolex.log.new" + std::to_string(i), "left\r\n");
  const Refusal refused = refusalOf([] { trim(); });
  EXPECT_EQ(refused.error, 70);
  EXPECT_EQ(refused.note, "Every private name from " + dir.file(".quolex.log.new") + " to " +
                              dir.file(".quolex.log.new99") +
                              " is taken; they are left by earlier runs and can be removed");
  EXPECT_EQ(readFile("quolex.log"), kLog);
  EXPECT_FALSE(fileExists("quolex.bak"));
}

// Another process's write lease on the log holds every open of it off: the
// run is refused, and a line says why.
TEST_F(FilesTest, AWriteLeaseHeldByAnotherProcessIsSaid) {
  writeFile("quolex.log", kLog);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = open("quolex.log", O_RDWR);
    const char done = fcntl(fd, F_SETLEASE, F_WRLCK) == 0 ? 'y' : 'n';
    (void)!write(ready[1], &done, 1);
    pause();
    _exit(0);
  }
  char done = 0;
  ASSERT_EQ(read(ready[0], &done, 1), 1);
  Refusal refused;
  if (done == 'y') refused = refusalOf([] { trim(); });
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  if (done != 'y') GTEST_SKIP() << "no write lease on this file system";
  EXPECT_EQ(refused.error, 70);
  EXPECT_EQ(refused.note, "Another process holds a lease on " + dir.file("quolex.log"));
  EXPECT_EQ(readFile("quolex.log"), kLog);
  EXPECT_EQ(namesHere(), std::set<std::string>{"quolex.log"});
}

// A process that writes the file through a shared mapping alone, with no
// descriptor left open, is named by the process table's scan.
TEST_F(FilesTest, AWriterByASharedMappingIsNamed) {
  writeFile("quolex.log", kLog);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = open("quolex.log", O_RDWR);
    void* map = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    const char done = map == MAP_FAILED ? 'n' : 'y';
    (void)!write(ready[1], &done, 1);
    pause();
    _exit(0);
  }
  char done = 0;
  ASSERT_EQ(read(ready[0], &done, 1), 1);
  EXPECT_EQ(done, 'y');
  struct stat st {};
  ASSERT_EQ(stat("quolex.log", &st), 0);
  FileInfo file;
  file.device = st.st_dev;
  file.inode = st.st_ino;
  bool named = false;
  for (const runtime::ProcessName& writer : runtime::posixProcesses().writersOf(file)) {
    named = named || writer.id == child;
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_TRUE(named);
}

}  // namespace
}  // namespace testing_support
