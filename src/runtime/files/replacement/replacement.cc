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
// The commit and how a stop there leaves the files: commit.cc.

#include "replacement.h"

#include <optional>
#include <string>
#include <vector>

#include "file_twin.h"
#include "replacement_state.h"
#include "runtime/errors/shown_text.h"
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
    const std::vector<ProcessName> holders = processes().directoryLockHolders(s.directory.get());
    if (!holders.empty()) {
      s.refusalNote += ": process " + std::to_string(holders.front().id);
      if (!holders.front().command.empty()) {
        s.refusalNote += " (" + shownText(holders.front().command) + ")";
      }
      s.refusalNote += " holds its lock";
    }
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
    if (std::optional<Stop> stop = s.signalRefusal()) {
      s.refusal = stop->error;
      s.refusalNote = std::move(stop->note);
      return;
    }
    // A writer that is to be asked to reopen the log at the commit: the
    // file is leased there, and the whole copy checked as after a break.
    s.old.leases = true;
    s.old.broken = true;
    return;
  }
  std::optional<Stop> stop = s.leaseRefusal(leased);
  if (!stop && leased == LeaseResult::kNotApplicable) stop = s.unleasedWriterRefusal();
  if (stop) {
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
                      s.pathOf(s.fresh.name.empty() ? s.privateName(0) : s.fresh.name),
                      detail::kDefaultBufferSize, where, &s.fresh.info);
  s.writeChannel = channel;
  detail::findChannel(channel)->oldContentsPending = false;  // a new file has none
}

void Replacement::keepOld(std::source_location where) {
  State& s = *state_;
  if (s.settled) raise(errors::kIllegalFunctionCall, where);
  s.undo();
}

}  // namespace runtime::files
