// The commit of a replacement: the new file takes the old one's name.
//
// A stop signal is carried out only before the exchange, at the points
// named below; one that comes later waits until the commit has finished.
//
// How a commit that stops leaves the files (Outcome), with the report's
// note:
//
//   where it stops                         outcome       note
//   before the exchange                    undone        why, if the run knows
//   the exchange itself fails              undone        -
//   names not as exchanged, no writer      undone        -
//     waiting on the new file
//   late writer keeps the old file open,   undone        who writes
//     no writer waiting on the new file
//   the old file cannot be retired, no     undone        -
//     writer waiting on the new file
//   any of these three with a writer       new stands    why, and that the trim
//     waiting on the new file, the old                   stands
//     file retired
//   ... and the old file cannot be         both stand    why, and where the whole
//     retired either, or the names are                   old file (or what the
//     not as exchanged                                   name held) is
//   what late writers added cannot be      undone        why
//     taken over, nobody waiting on the
//     new file
//   ... and a writer waits on the new      both stand    why, where the whole old
//     file                                               file is, from which byte
//                                                        it holds what the new lacks
//   an exchange back that fails            both stand    where the whole old file is
//   the last directory sync, old file gone new stands    names as the directory
//                                                        shows them, may be as
//                                                        before after a crash
//   a writer asked to reopen does not in   undone        who kept the old file
//     time (or a stop comes), nobody
//     waiting on the new file
//   ... and one that reopened waits on     both stand    who kept the old file,
//     the new file                                       where the whole old file
//                                                        is, from which byte it
//                                                        holds what the new lacks
//   without an exchange: see swapWithoutExchange.

#include <optional>
#include <string>

#include "file_twin.h"
#include "replacement.h"
#include "replacement_state.h"
#include "runtime/errors/stop_request.h"
#include "runtime/files/channels/channel_table.h"
#include "runtime/files/names/error_mapping.h"
#include "runtime/platform/file_system.h"
#include "runtime/platform/processes.h"
#include "runtime/platform/stop_check.h"

namespace runtime::files {

using namespace detail;

namespace {

// The note for a name that shows another file than the one the run put
// there: what it holds now.
std::string nowUnder(const State& s, const std::string& leaf) {
  if (s.holds(leaf, s.old.info)) return s.wholeOldIn(leaf);
  return "What " + s.shownPathOf(s.name) + " held as the names were exchanged is now " +
         s.shownPathOf(leaf);
}

// After the exchange: the old file, under `at`, takes the backup name and
// is deleted, with the directory synced before and after. `at` follows it.
// The error, if any; `gone` says whether the old file is gone (the new
// one is the log then, whatever else fails).
std::optional<ErrorNumber> retireOld(State& s, std::string& at, bool& gone) {
  gone = false;
  // A backup name that cannot be had leaves the old file where it is, to
  // be deleted there.
  if (at != s.backup &&
      fileSystem().renameNoReplace(s.directory.get(), at, s.backup) == SystemError::kNone) {
    at = s.backup;
  }
  if (std::optional<ErrorNumber> error = s.syncDirectory()) return error;
  if (std::optional<ErrorNumber> error = s.removeOld(at)) return error;
  gone = true;
  return s.syncDirectory();
}

// Makes the old file, under `at`, the log again after a failure `why` that
// came after the exchange. The new file's lease is asked first: where a
// process may already wait to open the log, its open would go through on
// the file about to be deleted, so the new file stays the log then and the
// old one is retired as after a commit (where `mayRetire`); where that
// cannot be done either, both files stay and the note says where each is.
Stop exchangeBack(State& s, Stop why, std::string at, bool mayRetire) {
  if (!s.fresh.writerWaits()) {
    if (fileSystem().renameExchange(s.directory.get(), at, s.name) == SystemError::kNone) {
      s.fresh.name = at;  // where undo() finds the new file
      if (s.syncDirectory()) why.note = joined(why.note, s.unsyncedNote());
      why.outcome = Outcome::kUndone;
      return why;
    }
  } else if (mayRetire) {
    bool gone = false;
    const std::optional<ErrorNumber> error = retireOld(s, at, gone);
    if (gone) {
      why.note = joined(why.note, error ? s.unsyncedNote() : s.trimStands());
      why.outcome = Outcome::kNewStands;
      return why;
    }
  }
  // Where the names were found as exchanged, the run itself put the old
  // file under `at`.
  why.note = joined(why.note, mayRetire ? s.wholeOldIn(at) : nowUnder(s, at));
  why.outcome = Outcome::kBothStand;
  return why;
}

// The stop for what another process added to the old file that cannot be
// taken over: 70, where it is not whole plain lines after a line end, says
// so.
Stop takeOverRefusal(const State& s, ErrorNumber error) {
  return Stop{error, error == errors::kPermissionDenied
                         ? "What another process added to " + s.shownPathOf(s.name) +
                               " during the run cannot be taken over as whole lines"
                         : std::string()};
}

// After the exchange, where the old file may hold lines that the new one
// lacks (`why` says why they were not taken over): it is never retired. It
// is the log again; where a process that `opened` the log already waits to
// write the new file, both stay, and the note says from which byte the old
// file holds what the new one lacks, which is what joins them.
Stop keepUntakenLines(State& s, Stop why, const std::string& opened) {
  Stop stop = exchangeBack(s, std::move(why), s.fresh.name, false);
  if (stop.outcome == Outcome::kBothStand && s.fresh.writerWaits()) {
    // What the new file took over of the old one ends at a line end.
    stop.note =
        joined(stop.note, "A process that " + opened + " " + s.shownPathOf(s.name) +
                              " writes there, after the trim; what " + s.shownPathOf(s.fresh.name) +
                              " holds from byte " + std::to_string(s.consumed.value_or(0) + 1) +
                              " on is not in it");
  }
  return stop;
}

// Nobody may write the old file from here to the change of names; it must
// still hold what was read; what was appended while it was read goes to
// the new one, which then gets the old one's mode, set-id bits included,
// and reaches the disk. Both files are then described as they are, for the
// checks of the names after the change.
std::optional<Stop> prepare(State& s) {
  bool broken = s.old.wasBroken();
  bool torn = false;
  if (std::optional<ErrorNumber> error = s.settleTornLine(torn)) return Stop{*error};
  const auto changed = [&](ErrorNumber error) {
    return Stop{error, s.shownPathOf(s.name) + (broken ? " was changed" : " was cut short") +
                           " by another process during the run"};
  };
  // After a break the whole kept part is compared before the lease is
  // taken again, so that the writers it holds off wait only for what
  // follows; under it, the size and the blocks at the ends once more.
  // (A line still torn is settled under the lease, and compared there.)
  const bool compared = broken && !torn;
  if (compared) {
    if (std::optional<ErrorNumber> error = s.verifyOld()) return changed(*error);
  }
  if (s.old.leases) {
    const bool askWriters = s.reopen.way != WriterReopen::Way::kRefuse;
    const LeaseResult leased = s.old.lease(askWriters);
    if (leased == LeaseResult::kStopped) return std::nullopt;  // carried out by the caller
    if (leased == LeaseResult::kWriter && askWriters) {
      // It is asked to reopen the log after the exchange; until then its
      // lines are taken over as they come, and the copy checked whole.
      s.writersReopen = true;
      s.old.broken = broken = true;
    } else if (std::optional<Stop> stop = s.leaseRefusal(leased)) {
      return stop;
    }
  }
  // From here on every write lands at the new file's end: a writer that
  // the system lets in after its wait never has a line written over.
  if (SystemError error = fileSystem().appendOnly(s.fresh.handle.get());
      error != SystemError::kNone) {
    return Stop{detail::errorFor(detail::Operation::kTransfer, error)};
  }
  if (torn) {
    if (std::optional<ErrorNumber> error = s.settleTornLine(torn)) return Stop{*error};
  }
  if (std::optional<ErrorNumber> error = s.verifyOld(!compared)) return changed(*error);
  if (std::optional<ErrorNumber> error = s.catchUp(s.writersReopen)) {
    // Under the lease nobody writes the file: what refuses the take-over
    // is what was added, not a writer.
    return takeOverRefusal(s, *error);
  }
  if (std::optional<ErrorNumber> error =
          detail::completeTwin(s.old.handle.get(), s.old.info, s.fresh.handle.get())) {
    return Stop{*error};
  }
  if (std::optional<ErrorNumber> error = s.syncFresh()) return Stop{*error};
  // A process that opened the private file for writing could write into
  // the log from now on. One still without a name is named as its channel
  // is, by the first private name.
  if (s.fresh.writerWaits()) {
    return Stop{errors::kPermissionDenied,
                "Another process has " +
                    s.shownPathOf(s.fresh.name.empty() ? s.privateName(0) : s.fresh.name) +
                    " open for writing"};
  }
  // Complete and durable, the new file made without a name takes a private
  // one for the exchange.
  if (s.fresh.name.empty()) {
    std::string note;
    if (std::optional<ErrorNumber> error = nameFresh(s, note)) return Stop{*error, note};
  }
  for (auto [handle, info] : {std::pair{s.fresh.handle.get(), &s.fresh.info},
                              std::pair{s.old.handle.get(), &s.old.info}}) {
    if (SystemError error = fileSystem().handleInfo(handle, *info); error != SystemError::kNone) {
      return Stop{detail::errorFor(detail::Operation::kTransfer, error)};
    }
  }
  s.fresh.ours = s.fresh.info.size;
  return std::nullopt;
}

// The line for a commit that completed: where a process was let into the
// new file before the take-over was done (the system's wait for the lease
// ran out), its lines and those taken over are all there, in an order
// that may not be the one they were written in.
std::string completedNote(State& s) {
  // Only an open that broke the write lease can have let a writer in.
  if (!s.fresh.leased || !s.fresh.handle.isOpen() ||
      fileSystem().leaseHeld(s.fresh.handle.get()) == Lease::kWrite) {
    return {};
  }
  FileInfo now;
  if (fileSystem().handleInfo(s.fresh.handle.get(), now) != SystemError::kNone ||
      now.size <= s.fresh.ours) {
    return {};
  }
  return "Lines written to " + s.shownPathOf(s.name) +
         " while the run took it over are all kept; their order may differ";
}

// After the exchange, the wait for the processes that keep the old file
// open to reopen the log. One that does not in time leaves its lines in
// the old file, which is the log again; where another process already
// waits to write the new one, neither file can go: both stay, and the
// note says which process writes where.
std::optional<Stop> afterReopen(State& s) {
  const ReopenWait waited = awaitReopen(s);
  switch (waited.end) {
    case ReopenWait::End::kReopened: return std::nullopt;
    case ReopenWait::End::kFailed: {
      // A failed wait always says why; 70 stands in should it not.
      Stop why = takeOverRefusal(s, waited.error.value_or(errors::kPermissionDenied));
      if (!waited.note.empty()) why.note = waited.note;
      return keepUntakenLines(s, why, "reopened");
    }
    case ReopenWait::End::kLate: break;
  }
  return keepUntakenLines(s, Stop{errors::kPermissionDenied, waited.note}, "reopened");
}

// After the exchange: the names must show the files meant, the processes
// that opened the old file as the names changed are let through, and the
// old file goes.
std::optional<Stop> afterExchange(State& s) {
  if (!s.holds(s.name, s.fresh.info) || !s.holds(s.fresh.name, s.old.info)) {
    // Someone moved a name between the checks and the exchange: what the
    // names hold is not the run's to retire.
    return exchangeBack(s, Stop{errors::kPathFileAccessError}, s.fresh.name, false);
  }
  std::optional<ErrorNumber> untaken;
  if (s.writersReopen || (s.old.leases && !takeOverLateWriters(s, untaken))) {
    if (untaken) return keepUntakenLines(s, takeOverRefusal(s, *untaken), "opened");
    // A process keeps the old file open: its lines go there, unless it is
    // asked to reopen the log and does.
    if (s.reopen.way == WriterReopen::Way::kRefuse) {
      return exchangeBack(s, Stop{errors::kPermissionDenied, s.writerNote()}, s.fresh.name, true);
    }
    if (std::optional<Stop> stop = afterReopen(s)) return stop;
  }
  // The old file's last line is in the new one, which is synced, and
  // nobody writes the old one any more: a process that opens the log from
  // now on goes on at once, after that line, instead of waiting through the
  // old file's retirement. Its open lets the lease go, and the new file is
  // then never taken back (a writer may be in it).
  s.doneNote = completedNote(s);
  if (s.fresh.leased) (void)fileSystem().watchLease(s.fresh.handle.get());  // else held to the end
  std::string at = s.fresh.name;
  bool gone = false;
  if (std::optional<ErrorNumber> error = retireOld(s, at, gone)) {
    if (gone) return Stop{*error, s.unsyncedNote(), Outcome::kNewStands};
    return exchangeBack(s, Stop{*error}, at, true);
  }
  return std::nullopt;
}

// Where the names cannot be exchanged: the two moves, the late writers as
// after an exchange, and the old file's deletion.
std::optional<Stop> swapWithoutExchange(State& s) {
  if (std::optional<Stop> stop = fallbackSwap(s)) return stop;
  std::optional<ErrorNumber> untaken;
  if (s.old.leases && s.old.handle.isOpen() && !takeOverLateWriters(s, untaken)) {
    const Stop why =
        untaken ? takeOverRefusal(s, *untaken) : Stop{errors::kPermissionDenied, s.writerNote()};
    return Stop{why.error, joined(why.note, s.wholeOldIn(s.backup)), Outcome::kBothStand};
  }
  if (std::optional<ErrorNumber> error = s.syncDirectory()) {
    // The moves may not have reached the disk, and moving names again
    // before they have could lose the old file in a crash: both files
    // stay, and the note says where the whole old one is.
    return Stop{*error, s.holds(s.backup, s.old.info) ? s.wholeOldIn(s.backup) : s.unsyncedNote(),
                Outcome::kBothStand};
  }
  if (std::optional<ErrorNumber> error = s.removeOld(s.backup)) {
    // The moves are durable and the old file is still there: it becomes
    // the log again, unless a process may already wait to write the new
    // one.
    if (s.fresh.writerWaits()) {
      return Stop{*error, s.wholeOldIn(s.backup), Outcome::kBothStand};
    }
    return fallbackUnswap(s, Stop{*error});
  }
  // The old file is gone: whatever happens now, the new one is the log.
  if (std::optional<ErrorNumber> error = s.syncDirectory()) {
    return Stop{*error, s.unsyncedNote(), Outcome::kNewStands};
  }
  return std::nullopt;
}

}  // namespace

std::string Replacement::commit(std::source_location where) {
  State& s = *state_;
  if (s.settled || !s.fresh.handle.isOpen()) raise(errors::kIllegalFunctionCall, where);
  std::optional<Stop> stop = prepare(s);
  std::string done;
  if (!stop) {
    // The last stop point: a stop now still leaves everything as it was.
    stopIfAsked();
    // From the exchange on the new file is the log.
    const SystemError exchanged =
        fileSystem().renameExchange(s.directory.get(), s.fresh.name, s.name);
    if (exchanged == SystemError::kNone) {
      stop = afterExchange(s);
    } else if (exchanged == SystemError::kNotSupported) {
      stop = swapWithoutExchange(s);
    } else {
      stop = Stop{detail::errorFor(detail::Operation::kRename, exchanged, s.pathOf(s.name))};
    }
    // After an exchange the line was made before the new file's lease was
    // let go.
    if (!stop) done = exchanged == SystemError::kNone ? s.doneNote : completedNote(s);
  }
  if (stop && stop->outcome == Outcome::kUndone) {
    s.undo();
  } else {
    // The lease on the new file ends with its handle: a process that
    // waited to open the log opens the complete one.
    s.closeHandles();
    s.settled = true;
  }
  if (stop) raise(stop->error, std::move(stop->note), where);
  return done;
}

}  // namespace runtime::files
