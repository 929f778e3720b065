// The commit of a replacement: the new file takes the old one's name.
//
// A stop signal is carried out only before the exchange, at the points
// named below; one that comes later waits until the commit has finished.
// How a commit that fails leaves the files, and what its note says, is
// the table in commit_outcome.h; the steps below tell it where they
// stopped.

#include <optional>
#include <string>

#include "file_identity.h"
#include "file_twin.h"
#include "replacement.h"
#include "replacement_state.h"
#include "runtime/files/names/error_mapping.h"
#include "runtime/platform/file_system.h"
#include "runtime/platform/stop_check.h"

namespace runtime::files {

using namespace detail;

namespace {

// After the exchange: the old file, under `at`, takes the backup name and
// is deleted, with the directory synced before and after. `at` follows it.
// The error, if any; `gone` says whether the old file is gone (the new
// one is the log then, whatever else fails).
[[nodiscard]] std::optional<ErrorNumber> retireOld(State& s, std::string& at, bool& gone) {
  gone = false;
  // A backup name that cannot be had leaves the old file where it is, to
  // be deleted there.
  if (at != s.backup &&
      fileSystem().renameNoReplace(s.directory.get(), at, s.backup) == SystemError::kNone) {
    at = s.backup;
  }
  if (std::optional<ErrorNumber> error = s.syncDirectory()) return error;
  if (std::optional<ErrorNumber> error = s.old.removeUnder(s.directory.get(), at)) return error;
  gone = true;
  return s.syncDirectory();
}

// Whether `leaf` shows `file`, or shows nothing at all: a file system may
// answer that a name is free when it is not, and an exchange with a name
// that truly is free fails by itself.
[[nodiscard]] bool showsOrHides(const State& s, const std::string& leaf, const FileInfo& file) {
  FileInfo named;
  const SystemError error = fileSystem().fileInfo(s.directory.get(), leaf, named);
  return error == SystemError::kNotFound ||
         (error == SystemError::kNone && isHeldFile(file, named));
}

// Exchanges the names `at` and the log's, only while `at` shows `toLog`
// and the log's name `fromLog`: an exchange of whatever another process
// put under either since would make that the log, and the undo would then
// delete the trim. Where the log's name shows another file than `toLog`
// after the exchange (a name moved between the check and it), the names
// are exchanged once more, as they stood; false then, and when the
// exchange failed: both files stay.
[[nodiscard]] bool exchangedNames(const State& s, const std::string& at, const FileInfo& toLog,
                                  const FileInfo& fromLog) {
  if (!showsOrHides(s, at, toLog) || !showsOrHides(s, s.name, fromLog) ||
      fileSystem().renameExchange(s.directory.get(), at, s.name) != SystemError::kNone) {
    return false;
  }
  if (showsOrHides(s, s.name, toLog)) return true;
  (void)fileSystem().renameExchange(s.directory.get(), at, s.name);
  return false;
}

// Puts the old file, under `at`, back under the log's name after a failure
// `why` at `where`, nobody having reached the new file when it was asked.
// A process whose open looked the log's name up before the names went back
// reaches the new file all the same, and meets its lease only then; so the
// new file is asked again once the names are back and synced, still under
// that lease. Reached by then, it is not deleted: the names are exchanged
// once more and it is the log again, the old file kept under `at` as where
// a writer waited from the start (not retired: it was the log for a
// moment, and a writer may have opened it meanwhile); where that exchange
// fails, both stay and the note names the new file as where that process
// writes. What is left is an open that looked the name up before the names
// went back and has still not met the lease at the second ask, which comes
// after the directory's sync: only the stretch of the system's open between
// its look-up and its lease check.
[[nodiscard]] Failure putBack(State& s, Failure why, CommitPoint where, const std::string& at) {
  const std::string own = s.fresh.name();
  // Names that another process moved back as they were before the
  // exchange need no exchange: the undo finds the new file under `at`.
  const bool asBefore = s.holds(s.name, s.exchangedOut) && s.holds(at, s.fresh.info());
  if (!asBefore && !exchangedNames(s, at, s.exchangedOut, s.fresh.info())) {
    return concluded(s, why, CommitPoint::kPutBack, false, false, at);
  }
  s.fresh.movedTo(at);  // where the undo finds the new file
  const bool unsynced = s.syncDirectory().has_value();
  if (unsynced) why.note = joined(why.note, s.unsyncedNote());
  if (!s.fresh.reachedByOthers()) return concluded(s, why, where, false, false, at);
  if (!exchangedNames(s, at, s.fresh.info(), s.exchangedOut)) {
    return concluded(s, why, CommitPoint::kReachedAsPutBack, true, false, at);
  }
  s.fresh.movedTo(own);
  if (!unsynced && s.syncDirectory()) why.note = joined(why.note, s.unsyncedNote());
  return concluded(s, why, where, true, false, at);
}

// Makes the old file, under `at`, the log again after a failure `why` at
// `where`, which came after the exchange. The new file is asked first:
// where a process may already wait to open the log, or has written the new
// file, its open would go through on (or its lines be in) the file about
// to be deleted, so the new file stays the log then and the old one is
// retired as after a commit (where the table allows); where that cannot be
// done either, both files stay.
[[nodiscard]] Failure exchangeBack(State& s, Failure why, CommitPoint where, std::string at) {
  // A lease let go during the wait is taken back where nobody holds the
  // new file open now: the old one can then be the log again, unless a
  // process wrote the new one meanwhile.
  if (s.fresh.shared()) (void)s.fresh.reclaim();
  if (!s.fresh.reachedByOthers()) return putBack(s, std::move(why), where, at);
  if (mayRetireAfter(where)) {
    bool gone = false;
    const std::optional<ErrorNumber> error = retireOld(s, at, gone);
    if (gone) return concluded(s, why, error ? CommitPoint::kLastSync : where, true, true, at);
  }
  return concluded(s, why, where, true, false, at);
}

// Nobody may write the old file from here to the change of names, and it
// must still hold what was read. `torn` when the copy's last line is
// still being written in the old file. After a break the kept part is
// checked once the lease is taken again: only under it is nobody able to
// write the file, so a check made before could miss an edit that came
// between. `writerAsked` when a process keeps it open for writing and is
// to be asked to reopen the log after the exchange.
[[nodiscard]] std::optional<Failure> settleOld(State& s, bool& torn, bool& writerAsked) {
  bool broken = s.old.wasBroken();
  // (A check that could not read the files gives its own error.)
  const auto changed = [&](ErrorNumber error) {
    if (error != errors::kPermissionDenied) return Failure{error};
    return Failure{error, s.shownPathOf(s.name) + (broken ? " was changed" : " was cut short") +
                              " by another process during the run"};
  };
  if (std::optional<ErrorNumber> error = s.settleTornLine(torn)) return Failure{*error};
  if (!s.old.leasesApply()) {
    if (std::optional<Failure> refused = s.unleasedWriterRefusal()) return refused;
  } else {
    LeaseResult granted = LeaseResult::kHeld;
    if (std::optional<Failure> refused = s.leaseOld(granted)) return refused;
    writerAsked = granted == LeaseResult::kWriter;
    broken = broken || writerAsked;
  }
  // From here on every write lands at the new file's end: a writer that
  // the system lets in after its wait never has a line written over.
  if (SystemError error = fileSystem().appendOnly(s.fresh.handle()); error != SystemError::kNone) {
    return Failure{errorFor(Operation::kTransfer, error)};
  }
  if (torn) {
    if (std::optional<ErrorNumber> error = s.settleTornLine(torn)) return Failure{*error};
  }
  if (std::optional<ErrorNumber> error = s.verifyOld()) return changed(*error);
  return std::nullopt;
}

// What was appended while the old file was read goes to the new one, which
// then gets the old one's mode, set-id bits included, and reaches the
// disk, and takes a private name where it has none. Both files are then
// described as they are, for the checks of the names after the change.
// While a writer that is to be asked to reopen still writes
// (`writerAsked`), its last line may not be whole yet.
[[nodiscard]] std::optional<Failure> completeFresh(State& s, bool writerAsked) {
  if (std::optional<ErrorNumber> error = s.catchUp(writerAsked)) {
    // Under the lease nobody writes the file: what refuses the take-over
    // is what was added, not a writer.
    return takeOverRefusal(s, *error);
  }
  if (std::optional<ErrorNumber> error =
          completeTwin(s.old.handle(), s.old.info(), s.fresh.handle())) {
    return Failure{*error};
  }
  if (std::optional<ErrorNumber> error = s.syncFresh()) return Failure{*error};
  // A process that opened the private file for writing could write into
  // the log from now on.
  if (s.fresh.writerWaits()) {
    return Failure{errors::kPermissionDenied,
                   "Another process has " + s.shownPathOf(s.freshName()) + " open for writing"};
  }
  // Complete and durable, the new file made without a name takes a private
  // one for the exchange.
  if (s.fresh.name().empty()) {
    std::string note;
    if (std::optional<ErrorNumber> error = nameFresh(s, note)) return Failure{*error, note};
  }
  SystemError described = s.fresh.describe();
  if (described == SystemError::kNone) described = s.old.describe();
  if (described != SystemError::kNone) return Failure{errorFor(Operation::kTransfer, described)};
  s.fresh.complete();
  return std::nullopt;
}

// Everything before the exchange; `writerAsked` as settleOld gives it.
[[nodiscard]] std::optional<Failure> prepare(State& s, bool& writerAsked) {
  bool torn = false;
  if (std::optional<Failure> failure = settleOld(s, torn, writerAsked)) return failure;
  return completeFresh(s, writerAsked);
}

// The line that says that other processes' lines and those taken over are
// all in the log, but maybe not in the order they were written.
std::string orderMayDiffer(const State& s) {
  return "Lines written to " + s.shownPathOf(s.name) +
         " while the run took it over are all kept; their order may differ";
}

// The line for a commit that completed: where a process was let into the
// new file before the take-over was done (the system's wait for the lease
// ran out), its lines and those taken over are all there, in an order
// that may not be the one they were written in.
std::string completedNote(State& s) {
  // A lease let go during the take-over, or none at all: the take-over
  // itself saw whether any of its lines came after another process's.
  if (s.fresh.shared() || !s.old.leasesApply()) {
    return s.linesOutOfOrder ? orderMayDiffer(s) : std::string();
  }
  // Only an open that broke the write lease can have let a writer in.
  if (!s.fresh.openBrokeLease()) return {};
  FileInfo now;
  if (fileSystem().handleInfo(s.fresh.handle(), now) != SystemError::kNone ||
      now.size <= s.fresh.ours()) {
    return {};
  }
  return orderMayDiffer(s);
}

// After the exchange, the wait for the processes that keep the old file
// open to reopen the log. One that does not in time leaves its lines in
// the old file, which is the log again; where another process already
// waits to write the new one, neither file can go: both stay, and the
// note says which process writes where.
[[nodiscard]] std::optional<Failure> afterReopen(State& s, std::string& unopened) {
  const ReopenWait waited = awaitReopen(s);
  switch (waited.end) {
    case ReopenWait::End::kReopened: unopened = waited.note; return std::nullopt;
    case ReopenWait::End::kFailed: {
      // A failed wait always says why; 70 stands in should it not.
      Failure why = takeOverRefusal(s, waited.error.value_or(errors::kPermissionDenied));
      if (!waited.note.empty()) why.note = waited.note;
      return exchangeBack(s, why, CommitPoint::kReopenFailed, s.fresh.name());
    }
    case ReopenWait::End::kLate: break;
  }
  return exchangeBack(s, Failure{errors::kPermissionDenied, waited.note}, CommitPoint::kReopenLate,
                      s.fresh.name());
}

// After the exchange: the names must show the files meant, the processes
// that opened the old file as the names changed are let through, and the
// old file goes; a writer found at the commit (`writerAsked`) is asked to
// reopen the log. `done` is the line for a commit that completed.
[[nodiscard]] std::optional<Failure> afterExchange(State& s, bool writerAsked, std::string& done) {
  // What the log's name held at the exchange, as the private name shows
  // it now: the only file an exchange back may return to the log's name.
  if (fileSystem().fileInfo(s.directory.get(), s.fresh.name(), s.exchangedOut) !=
      SystemError::kNone) {
    s.exchangedOut = s.old.info();
  }
  if (!s.holds(s.name, s.fresh.info()) || !s.holds(s.fresh.name(), s.old.info())) {
    // Someone moved a name between the checks and the exchange: what the
    // names hold is not the run's to retire.
    return exchangeBack(s, Failure{errors::kPathFileAccessError}, CommitPoint::kNamesMoved,
                        s.fresh.name());
  }
  bool writerStays = writerAsked;
  std::string unopened;  // signalled processes that have not opened the new file
  if (!writerStays) {
    std::optional<Failure> failure = s.old.leasesApply()
                                         ? takeOverLateWriters(s, s.fresh.name(), writerStays)
                                         : takeOverUnleasedLines(s, writerStays);
    if (failure) {
      return exchangeBack(s, std::move(*failure), CommitPoint::kTakeOver, s.fresh.name());
    }
  }
  if (writerStays) {
    // A process keeps the old file open: its lines go there, unless it is
    // asked to reopen the log and does.
    // (Without leases it cannot be asked: the reopen needs them.)
    if (s.reopen.way == WriterReopen::Way::kRefuse || !s.old.leasesApply()) {
      return exchangeBack(s, Failure{errors::kPermissionDenied, s.writersNote()},
                          CommitPoint::kLateWriter, s.fresh.name());
    }
    if (std::optional<Failure> failure = afterReopen(s, unopened)) return failure;
  }
  // The old file's last line is in the new one, which is synced, and
  // nobody writes the old one any more: a process that opens the log from
  // now on goes on at once, after that line, instead of waiting through the
  // old file's retirement. Its open lets the lease go, and the new file is
  // then never taken back (a writer may be in it).
  done = completedNote(s);
  s.fresh.watch();
  std::string at = s.fresh.name();
  bool gone = false;
  if (std::optional<ErrorNumber> error = retireOld(s, at, gone)) {
    if (gone) return concluded(s, Failure{*error}, CommitPoint::kLastSync, true, true, at);
    return exchangeBack(s, Failure{*error}, CommitPoint::kRetire, at);
  }
  // The trim stands, but what such a process writes goes nowhere.
  if (!unopened.empty()) {
    return concluded(s, Failure{errors::kDeviceUnavailable, unopened}, CommitPoint::kNotReopened,
                     true, true, at);
  }
  return std::nullopt;
}

// Where the names cannot be exchanged: the two moves, the late writers as
// after an exchange, and the old file's deletion.
[[nodiscard]] std::optional<Failure> swapWithoutExchange(State& s) {
  if (std::optional<Failure> failure = fallbackSwap(s)) return failure;
  const auto failed = [&](Failure why, CommitPoint where) {
    return concluded(s, std::move(why), where, s.fresh.reachedByOthers(), false, s.backup);
  };
  if (s.old.isOpen()) {
    bool writerStays = false;
    std::optional<Failure> failure = s.old.leasesApply()
                                         ? takeOverLateWriters(s, s.backup, writerStays)
                                         : takeOverUnleasedLines(s, writerStays);
    if (failure) return failed(std::move(*failure), CommitPoint::kMovedLateWriter);
    if (writerStays) {
      return failed(Failure{errors::kPermissionDenied, s.writersNote()},
                    CommitPoint::kMovedLateWriter);
    }
  }
  // The moves may not have reached the disk, and moving names again
  // before they have could lose the old file in a crash.
  if (std::optional<ErrorNumber> error = s.syncDirectory()) {
    return failed(Failure{*error}, CommitPoint::kMovesUnsynced);
  }
  if (std::optional<ErrorNumber> error = s.old.removeUnder(s.directory.get(), s.backup)) {
    // The moves are durable and the old file is still there: it becomes
    // the log again, unless a process may already wait to write the new
    // one.
    if (s.fresh.reachedByOthers()) return failed(Failure{*error}, CommitPoint::kRetire);
    return fallbackUnswap(s, Failure{*error});
  }
  // The old file is gone: whatever happens now, the new one is the log.
  if (std::optional<ErrorNumber> error = s.syncDirectory()) {
    return concluded(s, Failure{*error}, CommitPoint::kLastSync, true, true, s.backup);
  }
  return std::nullopt;
}

// The commit's steps, once the new file is complete on its channel: the
// failure, if any; else the line for the report, if any, in `done`.
[[nodiscard]] std::optional<Failure> commitSteps(State& s, std::string& done) {
  bool writerAsked = false;
  if (std::optional<Failure> failure = prepare(s, writerAsked)) return failure;
  // The last stop point: a stop now still leaves everything as it was.
  stopIfAsked();
  // From the exchange on the new file is the log.
  const SystemError exchanged =
      fileSystem().renameExchange(s.directory.get(), s.fresh.name(), s.name);
  if (exchanged == SystemError::kNotSupported) {
    if (std::optional<Failure> failure = swapWithoutExchange(s)) return failure;
    done = completedNote(s);
    return std::nullopt;
  }
  if (exchanged != SystemError::kNone) {
    return Failure{errorFor(Operation::kRename, exchanged, s.pathOf(s.name))};
  }
  // After an exchange the line is made before the new file's lease is let
  // go.
  return afterExchange(s, writerAsked, done);
}

}  // namespace

std::string Replacement::commit(std::source_location where) {
  State& s = *state_;
  if (settled_ || !s.fresh.isOpen()) raise(errors::kIllegalFunctionCall, where);
  // The new file's channel is this replacement's: written out and synced
  // here, it holds the whole copy before anything is checked against it.
  closeWriteChannel(where);
  std::string done;
  std::optional<Failure> failure;
  if (s.old.readTo(s.consumed) != SystemError::kNone) {
    failure = Failure{errors::kPathFileAccessError};
  } else {
    failure = commitSteps(s, done);
  }
  if (failure && failure->outcome == Outcome::kUndone) {
    undo();
  } else {
    // The lease on the new file ends with its handle: a process that
    // waited to open the log opens the complete one.
    s.closeHandles();
    settled_ = true;
  }
  if (failure) raise(failure->error, std::move(failure->note), where);
  return done;
}

}  // namespace runtime::files
