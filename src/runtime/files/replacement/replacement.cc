// The replacement of a file by a new one: the whole rule of all or nothing.
//
// The steps, each through the directory handle and the two file handles:
//   1. the directory is locked for the run, so that a second run waits its
//      turn; the backup name must be free, and the old file a regular file
//      with one name and a write bit; it is opened without following a
//      link and checked to be the file the name held;
//   2. where leases apply, a read lease on it proves that no other process
//      holds it open for writing (retried for a second, since a writer that
//      opens the log for each line holds it for an instant only), and is
//      held, watched, until the commit: an open for writing breaks it, and
//      it is let go at once and the break remembered;
//   3. the new file is created exclusively under a private name, leased for
//      writing, and given the old one's owner, group and attributes;
//   4. the caller reads the old file and writes the new one;
//   5. commit: the read lease again; the old file checked to hold what was
//      read; the new one written only at its end from now on; the lines
//      another process appended meanwhile, the mode, a sync; then the two
//      names are exchanged in one step, the old file takes the backup name
//      and is deleted, and the directory is synced after each change of
//      names.
// A process that keeps the old file open for writing refuses the run at
// step 2 or 5, unless the run was told how to ask it to reopen the log
// (WriterReopen): the names are then exchanged with it still writing, it
// is asked (reopen_wait.cc), its lines are taken over until a read lease
// shows that it has closed the old file, and only then is the new file's
// lease let go, so that its waiting reopen appends after them.
// Until the exchange the old file's name has not changed, so undoing is
// deleting the private file. Where the file system cannot exchange names,
// the old file is moved to the backup name and the new one to the old name,
// each move checked by the file's identity (see fallbackSwap).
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
#include "replacement.h"

#include <optional>
#include <string>

#include "file_twin.h"
#include "replacement_state.h"
#include "runtime/errors/stop_request.h"
#include "runtime/files/channels/channel_table.h"
#include "runtime/files/channels/open_channel.h"
#include "runtime/files/names/error_mapping.h"
#include "runtime/files/names/file_names.h"
#include "runtime/files/names/name_parts.h"
#include "runtime/files/names/read_only.h"
#include "runtime/platform/file_system.h"
#include "runtime/platform/processes.h"
#include "runtime/platform/stop_check.h"

namespace runtime::files {
namespace {

using namespace detail;

constexpr std::string_view kPrivateSuffix = ".new";
constexpr int kPrivateNameTries = 100;

// The refusal of a look-up or an open of the old file.
ErrorNumber openRefusal(SystemError error, const std::string& path) {
  return detail::errorFor(detail::Operation::kOpenForReading, error, path);
}

// Resolves `name`, which must lie in the same directory as the others, to
// its last component.
std::optional<ErrorNumber> resolveLeaf(std::string_view name, detail::ResolvedName& resolved,
                                       detail::CurrentDirectory& current) {
  return detail::tryResolveName(name, detail::Wildcards::kRefused, resolved, current);
}

// Two lines of a note as one.
std::string joined(const std::string& first, const std::string& second) {
  if (first.empty()) return second;
  if (second.empty()) return first;
  return first + "\n" + second;
}

// Checks the old file under its name and opens it, without following a
// link; the refusal, if any.
std::optional<ErrorNumber> openOld(State& s, const std::string& absolute) {
  FileInfo named;
  if (SystemError error = fileSystem().fileInfo(s.directory.get(), s.name, named);
      error != SystemError::kNone) {
    return openRefusal(error, absolute);
  }
  // A link is not followed: whoever may replace it must not choose what
  // the run rewrites. A directory, a pipe or a device is no log. A
  // read-only file could not be deleted at the end, and a file with a
  // second name would keep its old lines under that one.
  if (!named.isRegular() || detail::isReadOnly(named) || named.links != 1) {
    return errors::kPathFileAccessError;
  }
  if (SystemError error = s.old.handle.open([&](int& handle) {
        return fileSystem().openForReading(s.directory.get(), s.name, handle);
      });
      error != SystemError::kNone) {
    // Another process's lease on the file holds every open off.
    if (error == SystemError::kWouldBlock) {
      s.refusalNote = "Another process holds a lease on " + s.shownPathOf(s.name);
    }
    return openRefusal(error, absolute);
  }
  if (fileSystem().handleInfo(s.old.handle.get(), s.old.info) != SystemError::kNone ||
      !s.old.info.isRegular() || !s.old.info.sameFileAs(named)) {
    return errors::kPathFileAccessError;  // the name was given to another file meanwhile
  }
  return std::nullopt;
}

// Takes the run's lock on the directory; the refusal, if any. A file
// system that has no such locks is passed over.
std::optional<ErrorNumber> lockDirectory(State& s) {
  const SystemError error = fileSystem().lockDirectory(s.directory.get());
  if (error == SystemError::kNone || error == SystemError::kNotSupported) return std::nullopt;
  if (error == SystemError::kWouldBlock) {
    s.refusalNote = "Another run is working in " + s.shownPathOf({});
  }
  return errors::kPermissionDenied;
}

}  // namespace

Replacement::Replacement(std::string_view name, std::string_view backup, const WriterReopen& reopen,
                         std::source_location where)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.reopen = reopen;
  detail::ResolvedName log;
  detail::ResolvedName aside;
  // Both names are resolved against the same working directory.
  detail::CurrentDirectory current;
  if ((s.refusal = resolveLeaf(name, log, current))) return;
  if ((s.refusal = resolveLeaf(backup, aside, current))) return;
  const std::string parent = detail::parentOf(log.absolute);
  if (detail::parentOf(aside.absolute) != parent) {
    s.refusal = errors::kIllegalFunctionCall;  // a rename never moves a file elsewhere
    return;
  }
  // The directory is opened once, here: a rename of it or of any directory
  // above it cannot send a later call elsewhere.
  const SystemError opened = s.directory.open([&](int& handle) {
    return log.directory >= 0 ? fileSystem().duplicate(log.directory, handle)
                              : fileSystem().openDirectory(parent, handle);
  });
  if (opened != SystemError::kNone) {
    s.refusal = detail::errorFor(detail::Operation::kTransfer, opened, log.absolute);
    return;
  }
  s.directoryName = parent;
  s.name = std::string(detail::lastComponentOf(log.absolute));
  s.backup = std::string(detail::lastComponentOf(aside.absolute));
  // One run at a time in a directory: a second one would take this run's
  // files for someone else's.
  if ((s.refusal = lockDirectory(s))) return;

  // A file under the backup name may hold the only copy of older lines: the
  // caller must learn of it before it builds anything, whatever it is.
  FileInfo existing;
  const SystemError lookup = fileSystem().fileInfo(s.directory.get(), s.backup, existing);
  if (lookup == SystemError::kNone) {
    s.closeHandles();
    raise(errors::kFileAlreadyExists, where);
  }
  if (lookup != SystemError::kNotFound) {
    s.refusal = detail::errorFor(detail::Operation::kRename, lookup, aside.absolute);
    return;
  }

  if ((s.refusal = openOld(s, log.absolute))) return;
  const bool askWriters = s.reopen.way != WriterReopen::Way::kRefuse;
  const LeaseResult leased = s.old.lease(askWriters);
  if (leased == LeaseResult::kStopped) {
    // A stop point: nothing has changed yet.
    const int signal = processes().pendingStop();
    s.undo();
    throw StopRequest{signal};
  }
  if (leased == LeaseResult::kWriter && askWriters) {
    // A writer that is to be asked to reopen the log at the commit: the
    // file is leased there, and the whole copy checked as after a break.
    s.old.leases = true;
    s.old.broken = true;
    return;
  }
  if (std::optional<Stop> stop = s.leaseRefusal(leased)) {
    s.refusal = stop->error;
    s.refusalNote = std::move(stop->note);
    return;
  }
  // The lease proved that nobody writes the file now. It is held while the
  // file is read, and let go the moment another process opens the file
  // for writing, so that a process that opens the log for each line is not
  // held: what such a process adds meanwhile is taken over at the commit,
  // under the lease again, once the old file is found to hold what was read.
  if (leased == LeaseResult::kHeld) s.old.watch();
}

Replacement::~Replacement() {
  if (!state_->settled) state_->undo();
}

void Replacement::openForReading(int16_t channel, std::source_location where) {
  State& s = *state_;
  if (s.refusal) raise(*s.refusal, s.refusalNote, where);
  if (!detail::isChannelNumber(channel)) raise(errors::kBadFileNameOrNumber, where);
  if (detail::findChannel(channel)) raise(errors::kFileAlreadyOpen, where);
  int handle = -1;
  if (SystemError error = fileSystem().duplicate(s.old.handle.get(), handle);
      error != SystemError::kNone) {
    detail::raiseFor(detail::Operation::kOpenForReading, error, {}, where);
  }
  // The channel is described as the file was at its open and check.
  detail::makeChannel(channel, detail::Mode::kReading, handle, s.pathOf(s.name),
                      detail::kDefaultBufferSize, where, &s.old.info);
}

namespace {

// The private name of the given attempt.
std::string privateName(const State& s, int attempt) {
  std::string name = "." + s.name + std::string(kPrivateSuffix);
  if (attempt > 0) name += std::to_string(attempt);
  return name;
}

// The refusal where every private name is taken, with its note.
ErrorNumber namesTaken(const State& s, std::string& note) {
  // Left by earlier runs that were killed; none of them is the log.
  note = "Every private name from " + s.shownPathOf(privateName(s, 0)) + " to " +
         s.shownPathOf(privateName(s, kPrivateNameTries - 1)) +
         " is taken; they are left by earlier runs and can be removed";
  return errors::kPermissionDenied;
}

// Gives the new file, made without a name, the first private name that is
// free; the refusal, if any.
std::optional<ErrorNumber> nameFresh(State& s, std::string& note) {
  SystemError linked = SystemError::kExists;
  for (int attempt = 0; attempt < kPrivateNameTries && linked == SystemError::kExists; ++attempt) {
    s.fresh.name = privateName(s, attempt);
    linked = fileSystem().linkUnnamed(s.fresh.handle.get(), s.directory.get(), s.fresh.name);
  }
  if (linked == SystemError::kNone) return std::nullopt;
  s.fresh.name.clear();
  if (linked == SystemError::kExists) return namesTaken(s, note);
  return detail::errorFor(detail::Operation::kOpenForWriting, linked, s.pathOf(s.name));
}

// Creates the new file: where the file system can, without a name, so that
// nobody else can open it, and a kill leaves nothing, until it is complete;
// else under the first private name that is free. The refusal, if any.
// Created, never opened: a name already taken, by a link or anything else,
// is passed over for the next one.
std::optional<ErrorNumber> createFresh(State& s, std::string& note) {
  if (s.fresh.handle.open([&](int& handle) {
        return fileSystem().createUnnamed(s.directory.get(), handle);
      }) == SystemError::kNone) {
    return std::nullopt;  // any failure: the named file tells its own
  }
  SystemError created = SystemError::kExists;
  for (int attempt = 0; attempt < kPrivateNameTries && created == SystemError::kExists; ++attempt) {
    s.fresh.name = privateName(s, attempt);
    created = s.fresh.handle.open([&](int& handle) {
      return fileSystem().createExclusive(s.directory.get(), s.fresh.name, handle);
    });
  }
  if (created == SystemError::kNone) return std::nullopt;
  s.fresh.name.clear();
  if (created == SystemError::kExists) return namesTaken(s, note);
  return detail::errorFor(detail::Operation::kOpenForWriting, created, s.pathOf(s.name));
}

}  // namespace

void Replacement::createForWriting(int16_t channel, std::source_location where) {
  State& s = *state_;
  if (s.refusal || !s.old.handle.isOpen()) raise(errors::kIllegalFunctionCall, where);
  if (!detail::isChannelNumber(channel)) raise(errors::kBadFileNameOrNumber, where);
  if (detail::findChannel(channel)) raise(errors::kFileAlreadyOpen, where);

  std::string note;
  if (std::optional<ErrorNumber> refused = createFresh(s, note)) raise(*refused, note, where);
  std::optional<ErrorNumber> error;
  const SystemError described = fileSystem().handleInfo(s.fresh.handle.get(), s.fresh.info);
  if (described != SystemError::kNone) {
    error = detail::errorFor(detail::Operation::kTransfer, described);
  }
  // Whoever opens the private file meanwhile waits: nobody but this run
  // writes it until it is complete. Where the old file could be leased,
  // so can this one, which only this run has open: a refusal is an error.
  if (!error && s.old.leases) {
    if (fileSystem().takeLease(s.fresh.handle.get(), Lease::kWrite) == SystemError::kNone) {
      s.fresh.leased = true;
    } else {
      error = errors::kPermissionDenied;
    }
  }
  if (!error) {
    error = detail::beginTwin(s.old.handle.get(), s.old.info, s.fresh.handle.get(), &s.fresh.info);
  }
  int handle = -1;
  if (!error) {
    if (SystemError duplicated = fileSystem().duplicate(s.fresh.handle.get(), handle);
        duplicated != SystemError::kNone) {
      error = detail::errorFor(detail::Operation::kOpenForWriting, duplicated);
    }
  }
  if (error) {
    if (described == SystemError::kNone) {
      s.removeFresh();
    } else {
      // Without its facts the file cannot be told by its identity; the
      // name was made exclusively an instant ago, so it goes by name.
      s.fresh.handle.reset();
      if (!s.fresh.name.empty()) {
        (void)fileSystem().remove(s.directory.get(), s.fresh.name);  // else left, as after a kill
      }
    }
    raise(*error, where);
  }
  detail::makeChannel(channel, detail::Mode::kWriting, handle,
                      s.pathOf(s.fresh.name.empty() ? privateName(s, 0) : s.fresh.name),
                      detail::kDefaultBufferSize, where, &s.fresh.info);
  s.writeChannel = channel;
  detail::findChannel(channel)->oldContentsPending = false;  // a new file has none
}

void Replacement::keepOld(std::source_location where) {
  State& s = *state_;
  if (s.settled) raise(errors::kIllegalFunctionCall, where);
  s.undo();
}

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
    return Stop{*error, *error == errors::kPermissionDenied
                            ? "What another process added to " + s.shownPathOf(s.name) +
                                  " during the run cannot be taken over as whole lines"
                            : std::string()};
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
                    s.shownPathOf(s.fresh.name.empty() ? privateName(s, 0) : s.fresh.name) +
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
    case ReopenWait::End::kFailed:
      // A failed wait always says why; 70 stands in should it not.
      return exchangeBack(s, Stop{waited.error.value_or(errors::kPermissionDenied), waited.note},
                          s.fresh.name, false);
    case ReopenWait::End::kLate: break;
  }
  const bool waiting = s.fresh.writerWaits();
  Stop stop = exchangeBack(s, Stop{errors::kPermissionDenied, waited.note}, s.fresh.name, false);
  if (waiting && stop.outcome == Outcome::kBothStand) {
    // What the new file took over of the old one ends at a line end: the
    // rest is what the two files need to be one log again.
    stop.note =
        joined(stop.note, "A process that reopened " + s.shownPathOf(s.name) +
                              " writes there, after the trim; what " + s.shownPathOf(s.fresh.name) +
                              " holds from byte " + std::to_string(s.consumed.value_or(0) + 1) +
                              " on is not in it");
  }
  return stop;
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
  if (s.writersReopen || (s.old.leases && !takeOverLateWriters(s))) {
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
  if (s.old.leases && s.old.handle.isOpen() && !takeOverLateWriters(s)) {
    return Stop{errors::kPermissionDenied, joined(s.writerNote(), s.wholeOldIn(s.backup)),
                Outcome::kBothStand};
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
