// The pass run in-process on a system in memory, then crashed, on paper,
// at every moment of it: in every state the disk could be left in, the
// log's name must hold the whole log or the complete trim (where names can
// only be moved one at a time, the whole log may be under the backup name
// alone for that moment). And the same pass with every file call failing
// once: the log must then be back as it was, under its own name alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "crash_states.h"
#include "support/memory_platform.h"
#include "support/outcome_judge.h"
#include "support/run_in_process.h"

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

// What the file system offers to replace one name by another.
enum class Names {
  kExchange,    // two names exchanged in one step
  kNoExchange,  // a rename that cannot replace, but no exchange
  kLinksOnly,   // neither: a link and an unlink for each move
};

struct Case {
  std::string what;
  std::string log;
  int exitCode;
  std::string end;  // quolex.log after the run
  bool trims;       // `end` is a trim, not the log as it was
  uint32_t user;    // who runs the pass
  Names names = Names::kExchange;
  // Lines another process appends to the log once the copy has met its
  // end, without syncing them.
  std::string appended = {};
  // Whether the file system makes files without a name (O_TMPFILE); the
  // volumes that cannot exchange names cannot do that either.
  bool unnamedFiles = true;
  // Lines appended, without a sync, by a process that opened the log for
  // writing as the names were exchanged: they land in the old log once the
  // run lets the process through, and the new log takes them over.
  std::string late = {};
};

// Plain lines a mail program adds during the run.
const std::string kAppended =
    "  06:00:01 a line appended during the run\r\n"
    "  06:00:02 and another\r\n";

std::vector<Case> baseCases() {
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
      {"a trim where names cannot be exchanged", kOld + kKept, 0, kKept, true, kMailUser,
       Names::kNoExchange, "", false},
      {"a trim where a rename takes no flags", kOld + kKept, 0, kKept, true, kMailUser,
       Names::kLinksOnly, "", false},
      {"a trim with lines appended meanwhile", kOld + kKept, 0, kKept + kAppended, true, kMailUser,
       Names::kExchange, kAppended},
      {"a trim with a writer let through at the exchange", kOld + kKept, 0, kKept + kAppended, true,
       kMailUser, Names::kExchange, "", true, kAppended},
  };
}

// Every case, and each that makes the new log without a name again where
// the file system cannot (it is made under its private name then).
std::vector<Case> cases() {
  std::vector<Case> all = baseCases();
  const size_t count = all.size();
  for (size_t i = 0; i < count; ++i) {
    if (!all[i].unnamedFiles) continue;
    Case named = all[i];
    named.unnamedFiles = false;
    named.what += ", without unnamed files";
    all.push_back(named);
  }
  return all;
}

// Every run in the same directory: each run's channels and working
// directory are its own, and go with it.
const std::string kDirectory = "/var/log/mail";

// The system in memory, which can also forget syncs of files or of the
// directory, as a pass that left them out would (the call succeeds and
// nothing becomes durable), offer fewer ways to rename, and let another
// process append to the log, before the commit or as a writer that opened
// it while the names were exchanged.
class ForgetfulPlatform : public MemoryPlatform {
 public:
  using MemoryPlatform::MemoryPlatform;
  std::set<int> forgetFileSyncs;           // the nth sync()s
  bool forgetSyncsAfterLateLines = false;  // every sync() once `late` is in the old log
  // Every sync of the directory from the exchange to the next removal.
  bool forgetDirectorySyncsBeforeRemoval = false;
  Names renames = Names::kExchange;
  std::string appendAtFirstSync;  // to quolex.log, as the first sync() begins
  uint64_t oldLog = 0;            // the inode of the log as the run began
  std::string late;               // see Case::late

  SystemError sync(int handle) override {
    // The pass syncs the new log first as it closes it: the copy has met
    // the old log's end by then.
    if (++fileSyncs_ == 1 && !appendAtFirstSync.empty()) {
      appendTo("quolex.log", appendAtFirstSync);
      appended_ = true;
    }
    if (forgetFileSyncs.count(fileSyncs_) != 0) return SystemError::kNone;
    if (forgetSyncsAfterLateLines && lateDone_) return SystemError::kNone;
    return MemoryPlatform::sync(handle);
  }
  SystemError syncDirectory(int directory) override {
    if (forgetDirectorySyncsBeforeRemoval && exchanged_ && !removed_) return SystemError::kNone;
    return MemoryPlatform::syncDirectory(directory);
  }
  SystemError remove(int directory, const std::string& name) override {
    removed_ = removed_ || exchanged_;
    return MemoryPlatform::remove(directory, name);
  }
  // The writer's open waits on the old log's lease from the exchange on,
  // breaking it, until the run lets the lease go.
  runtime::Lease leaseHeld(int handle) override {
    if (lateWaits(handle)) return runtime::Lease::kNone;
    return MemoryPlatform::leaseHeld(handle);
  }
  void releaseLease(int handle) override {
    const bool letThrough = lateWaits(handle);
    MemoryPlatform::releaseLease(handle);
    if (!letThrough) return;
    for (const std::string& name : names()) {
      if (info(name)->inode == oldLog) appendTo(name, late);
    }
    lateDone_ = true;
  }
  [[nodiscard]] bool appendedYet() const { return appended_; }
  [[nodiscard]] bool lateLinesYet() const { return lateDone_; }
  SystemError renameExchange(int directory, const std::string& first,
                             const std::string& second) override {
    if (renames != Names::kExchange) return SystemError::kNotSupported;
    const SystemError error = MemoryPlatform::renameExchange(directory, first, second);
    exchanged_ = exchanged_ || error == SystemError::kNone;
    return error;
  }
  SystemError renameNoReplace(int directory, const std::string& from,
                              const std::string& to) override {
    if (renames == Names::kLinksOnly) return SystemError::kNotSupported;
    return MemoryPlatform::renameNoReplace(directory, from, to);
  }

 private:
  bool lateWaits(int handle) {
    return !late.empty() && exchanged_ && !lateDone_ && inodeOf(handle) == oldLog;
  }

  int fileSyncs_ = 0;
  bool appended_ = false;
  bool exchanged_ = false;
  bool removed_ = false;
  bool lateDone_ = false;
};

struct PassRun {
  explicit PassRun(const Case& c) : directory(kDirectory), system(directory) {
    system.date = kToday;
    system.user = c.user;
    system.group = c.user;
    system.renames = c.names;
    system.unnamedFiles = c.unnamedFiles;
    system.appendAtFirstSync = c.appended;
    system.late = c.late;
    system.oldLog = system.addFile("quolex.log", c.log, kLogMode, kMailUser, kMailGroup);
    before = system.durable();
  }
  int pass() {
    runtime::ScopedPlatform scope(system);
    return testing_support::runPassInProcess();
  }

  std::string directory;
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
  size_t shortLog = 0;  // bad states where the log's name holds less than the trim
};

// Every state a crash during the recorded run could leave must hold the
// whole log or the complete trim under the log's name; where names cannot
// be exchanged, the whole log may stand under the backup name alone, with
// no file under the log's. Fails with the first few bad states when
// `report`.
Checked checkCrashStates(const Case& c, const PassRun& run, bool report = true) {
  Checked checked;
  const std::vector<FileOperation>& operations = run.system.operations();
  // Until the old log goes, a crash may leave the trim without the lines
  // that a writer let through at the exchange had not synced; from then on
  // they are in no other file.
  const auto oldGoes = std::find_if(operations.begin(), operations.end(), [&](const auto& op) {
    return op.kind == FileOperation::Kind::kRemove && op.inode == run.system.oldLog;
  });
  const size_t oldGone = static_cast<size_t>(oldGoes - operations.begin()) + 1;
  const std::string trimBeforeLate = c.end.substr(0, c.end.size() - c.late.size());
  checked.states = forEachCrashState(
      run.before, operations, run.system.workingDirectoryInode(), [&](const CrashState& state) {
        const auto holds = [&](const char* name, const std::string& bytes) {
          const auto file = state.files.find(name);
          return file != state.files.end() && file->second == bytes;
        };
        const auto log = state.files.find("quolex.log");
        if (holds("quolex.log", c.log)) return;
        if (c.trims && holds("quolex.log", c.end)) return;
        if (c.trims && state.prefix < oldGone && holds("quolex.log", trimBeforeLate)) return;
        if (c.names != Names::kExchange && log == state.files.end() && holds("quolex.bak", c.log))
          return;
        ++checked.bad;
        if (log != state.files.end() && log->second.size() < c.end.size()) ++checked.shortLog;
        if (checked.bad <= 3 && report) {
          ADD_FAILURE() << "LOG LOST: neither the whole log (" << c.log.size()
                        << " bytes) nor the complete trim is under its name after a crash during "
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

// The check itself: a pass that leaves out the sync that makes the new
// log's bytes durable before it takes the log's name must leave some crash
// state where the log's name holds a short file. The new log is synced as
// its channel closes and again at the commit, after the lines appended
// meanwhile; without those lines either sync alone is enough.
TEST(CrashStates, ForgottenSyncLosesTheLogInSomeCrashState) {
  const std::vector<Case> all = cases();
  const Case& trim = all[1];
  const Case& noExchange = all[6];
  const Case& linksOnly = all[7];
  const Case& appended = all[8];
  ASSERT_FALSE(appended.appended.empty());
  const struct {
    const char* what;
    const Case& run;
    std::set<int> fileSyncs;
  } forgotten[] = {
      {"both syncs of the new log", trim, {1, 2}},
      {"both syncs of the new log, without an exchange", noExchange, {1, 2}},
      {"both syncs of the new log, with links", linksOnly, {1, 2}},
      {"the new log's sync at the commit, after the lines appended meanwhile", appended, {2}},
  };
  for (const auto& f : forgotten) {
    SCOPED_TRACE(f.what);
    PassRun run(f.run);
    run.system.forgetFileSyncs = f.fileSyncs;
    EXPECT_EQ(run.pass(), 0) << run.system.output;
    EXPECT_TRUE(run.system.contents("quolex.log") == f.run.end);
    const Checked checked = checkCrashStates(f.run, run, false);
    EXPECT_GT(checked.shortLog, 0u) << checked.bad << " bad states";
  }
}

// The check itself, for the syncs around the old log's removal: a pass
// that removes the old log before the exchange is durable, or before the
// new log holds for good the lines that a writer let through at the
// exchange appended, must leave some crash state without the whole log
// or the complete trim under the log's name.
TEST(CrashStates, ForgottenSyncBeforeTheOldLogGoesLosesTheLog) {
  const std::vector<Case> all = cases();
  const Case& trim = all[1];
  const Case& late = all[9];
  ASSERT_FALSE(late.late.empty());
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "made without a name" : "made under its private name");
    {
      SCOPED_TRACE("the directory's sync between the exchange and the removal");
      PassRun run(trim);
      run.system.unnamedFiles = unnamed;
      run.system.forgetDirectorySyncsBeforeRemoval = true;
      EXPECT_EQ(run.pass(), 0) << run.system.output;
      EXPECT_TRUE(run.system.contents("quolex.log") == trim.end);
      EXPECT_GT(checkCrashStates(trim, run, false).bad, 0u);
    }
    {
      SCOPED_TRACE("the new log's sync after the late writer's lines");
      PassRun run(late);
      run.system.unnamedFiles = unnamed;
      run.system.forgetSyncsAfterLateLines = true;
      EXPECT_EQ(run.pass(), 0) << run.system.output;
      EXPECT_TRUE(run.system.contents("quolex.log") == late.end);
      EXPECT_GT(checkCrashStates(late, run, false).shortLog, 0u);
    }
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
    case FileCall::kLink:
    case FileCall::kWrite: return SystemError::kNoSpace;
    case FileCall::kSetMode: return SystemError::kNotSupported;
    case FileCall::kRenameNoReplace:
    case FileCall::kRenameReplace:
    case FileCall::kRenameExchange: return SystemError::kBusy;
    case FileCall::kDuplicate: return SystemError::kTooManyOpen;
    // Another process holds the file open for writing, for a moment.
    case FileCall::kTakeLease: return SystemError::kWouldBlock;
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
                                       "renameExchange",
                                       "link",
                                       "duplicate",
                                       "takeLease",
                                       "lockDirectory",
                                       "appendOnly",
                                       "createUnnamed",
                                       "linkUnnamed",
                                       "listAttributes",
                                       "getAttribute",
                                       "setAttribute",
                                       "removeAttribute",
                                       "getInodeFlags",
                                       "setInodeFlags"};
  static_assert(std::size(kNames) == static_cast<size_t>(FileCall::kSetInodeFlags) + 1);
  return kNames[static_cast<int>(call)];
}

// Every file call of the pass failing once, the others going through, each
// run judged by its end state and its report (support/outcome_judge.h): it
// completes as without the failure, or stops with the log back, byte for
// byte, under its own name, or with a line that says where the whole log
// is, or that the trim stands and the old log is gone. Only where the
// failing call was the removal of the new log from its private name (or
// the look-up that guards it) may that file stay. A crash during the
// stopped run is no worse than one during a run that went through.
// How `run`, ended with `exitCode`, left the directory, as the shared
// judge sees it: the files and the report, whatever the calls were.
EndState endOf(PassRun& run, int exitCode) {
  EndState end{run.directory, {}, false, exitCode, run.system.output};
  for (const std::string& name : run.system.names())
    end.files[name] = run.system.contents(name).value_or("");
  return end;
}

// What the judge expects of `run` of case `c`: another process's lines, if
// they came before the failure, are in the old log.
Expectation expectationOf(const Case& c, PassRun& run) {
  Expectation expected{{c.log}, c.end, c.exitCode, std::nullopt, c.names != Names::kExchange};
  if (run.system.appendedYet()) expected.wholeLogs.push_back(c.log + c.appended);
  if (run.system.lateLinesYet()) expected.wholeLogs.push_back(c.log + c.late);
  if (!c.trims) expected.trim = expected.wholeLogs.back();
  return expected;
}

TEST(CrashStates, EveryFailingCallLeavesTheLogAsItWas) {
  size_t failures = 0;
  size_t states = 0;
  std::map<Outcome, int> outcomes;
  for (const Case& c : cases()) {
    // The calls of the run without a failure.
    int calls = 0;
    {
      PassRun clean(c);
      clean.system.fault = [&](FileCall, int, const std::string&) {
        ++calls;
        return SystemError::kNone;
      };
      ASSERT_EQ(clean.pass(), c.exitCode) << c.what;
    }
    for (int nth = 1; nth <= calls; ++nth) {
      PassRun run(c);
      int seen = 0;
      std::string failed;
      bool privateRemoval = false;
      run.system.fault = [&](FileCall call, int, const std::string& name) {
        if (++seen != nth) return SystemError::kNone;
        failed = std::string(nameOf(call)) + "(" + name + ") failing with " +
                 std::string(runtime::describe(fitting(call)));
        privateRemoval =
            isPrivateName(name) && (call == FileCall::kRemove || call == FileCall::kFileInfo);
        return fitting(call);
      };
      const int exitCode = run.pass();
      SCOPED_TRACE(std::string(c.what) + ", call " + std::to_string(nth) + " of " +
                   std::to_string(calls) + ": " + failed + ", exit code " +
                   std::to_string(exitCode));
      ASSERT_FALSE(failed.empty());
      ++failures;
      const Verdict verdict = judge(expectationOf(c, run), endOf(run, exitCode));
      for (const std::string& fault : verdict.faults) ADD_FAILURE() << fault;
      // A private file stays only where its own removal was the call
      // that failed.
      EXPECT_TRUE(verdict.strayPrivateFiles.empty() || privateRemoval)
          << verdict.strayPrivateFiles.front();
      if (verdict.outcome == Outcome::kUndone) {
        const std::optional<runtime::FileInfo> info = run.system.info("quolex.log");
        EXPECT_TRUE(info && info->mode == kLogMode && info->owner == kMailUser);
      }
      ++outcomes[verdict.outcome];
      EXPECT_EQ(run.system.openFileHandles(), 0);
      states += checkCrashStates(c, run).states;
    }
  }
  std::printf(
      "failing calls: %zu (undone %d, trimmed %d, both stand %d), crash states checked: %zu\n",
      failures, outcomes[Outcome::kUndone], outcomes[Outcome::kTrimmed],
      outcomes[Outcome::kBothStand], states);
}

// Two single failures the sweep above meets, each on its own.

// The look-up of the backup name, just before the old log is deleted under
// it, fails: the names are exchanged back, and the log is as it was, not
// left under the backup name, where the next run refuses with 58.
TEST(CrashStates, BackupLookUpFailingBeforeTheDeletionPutsTheLogBack) {
  const Case trim = cases()[1];
  PassRun run(trim);
  int lookUps = 0;
  run.system.fault = [&lookUps](FileCall call, int, const std::string& name) {
    // The first look-up finds no backup; the second is the one before the
    // old log is deleted.
    const bool beforeDeletion =
        call == FileCall::kFileInfo && name == "quolex.bak" && ++lookUps == 2;
    return beforeDeletion ? SystemError::kIo : SystemError::kNone;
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
// there, and the new log must still go, made without a name or under its
// private one.
TEST(CrashStates, NewLogLookUpFailingStillRemovesTheNewLog) {
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "made without a name" : "made under its private name");
    const Case trim = cases()[1];
    PassRun run(trim);
    run.system.unnamedFiles = unnamed;
    bool created = false;
    bool failed = false;
    run.system.fault = [&](FileCall call, int, const std::string&) {
      if (call == (unnamed ? FileCall::kCreateUnnamed : FileCall::kCreateExclusive)) created = true;
      if (!created || failed || call != FileCall::kHandleInfo) return SystemError::kNone;
      failed = true;
      return SystemError::kIo;
    };
    EXPECT_EQ(run.pass(), 57);
    EXPECT_TRUE(failed);
    EXPECT_EQ(run.system.names(), std::vector<std::string>{"quolex.log"})
        << "both files are left:" << quoted(run.system.names()) << "\n"
        << run.system.output;
    EXPECT_TRUE(run.system.contents("quolex.log") == trim.log)
        << whatIsIn(run.system, "quolex.log", trim);
  }
}

}  // namespace
}  // namespace testing_support
