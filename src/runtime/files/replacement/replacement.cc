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
//   3. the new file is created without a name where the file system allows,
//      else exclusively under a private name; leased for writing, and given
//      the old one's owner, group and attributes;
//   4. the caller reads the old file and writes the new one;
//   5. commit: the new file's channel written out and closed; how far the
//      old one was read taken from the offset its reading channel left;
//      the read lease again; the old file checked to hold what was read;
//      the new one written only at its end from now on; the lines another
//      process appended meanwhile, the mode, a sync, a private name where
//      it has none; then the two names are exchanged in one step, the old
//      file takes the backup name and is deleted, and the directory is
//      synced after each change of names.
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
// The commit: commit.cc; how a failure there leaves the files:
// commit_outcome.h.

#include "replacement.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "file_twin.h"
#include "replacement_state.h"
#include "runtime/files/channels/channel_table.h"
#include "runtime/files/channels/channels.h"
#include "runtime/files/channels/open_channel.h"
#include "runtime/files/names/error_mapping.h"
#include "runtime/files/names/file_names.h"
#include "runtime/files/names/name_parts.h"
#include "runtime/files/names/read_only.h"
#include "runtime/platform/file_system.h"
#include "runtime/platform/processes.h"

namespace runtime::files {
namespace {

using namespace detail;

// The refusal of a look-up or an open of the old file.
ErrorNumber openRefusal(SystemError error, const std::string& path) {
  return errorFor(Operation::kOpenForReading, error, path);
}

// Resolves `name`, which must lie in the same directory as the others, to
// its last component.
[[nodiscard]] std::optional<ErrorNumber> resolveLeaf(std::string_view name, ResolvedName& resolved,
                                                     CurrentDirectory& current) {
  return tryResolveName(name, Wildcards::kRefused, resolved, current);
}

// Checks the old file under its name and opens it, without following a
// link; the refusal, if any, with its note.
[[nodiscard]] std::optional<ErrorNumber> openChecked(State& s, const std::string& absolute,
                                                     std::string& note) {
  FileInfo named;
  if (SystemError error = fileSystem().fileInfo(s.directory.get(), s.name, named);
      error != SystemError::kNone) {
    return openRefusal(error, absolute);
  }
  // A link is not followed: whoever may replace it must not choose what
  // the run rewrites. A directory, a pipe or a device is no log. A
  // read-only file could not be deleted at the end, and a file with a
  // second name would keep its old lines under that one.
  if (!named.isRegular() || isReadOnly(named) || named.links != 1) {
    return errors::kPathFileAccessError;
  }
  if (SystemError error = s.old.open(s.directory.get(), s.name); error != SystemError::kNone) {
    // Another process's lease on the file holds every open off.
    if (error == SystemError::kWouldBlock) {
      note = "Another process holds a lease on " + s.shownPathOf(s.name);
    }
    return openRefusal(error, absolute);
  }
  if (s.old.describe() != SystemError::kNone || !s.old.info().isRegular() ||
      !s.old.info().sameFileAs(named)) {
    return errors::kPathFileAccessError;  // the name was given to another file meanwhile
  }
  return std::nullopt;
}

// Takes the run's lock on the directory; the refusal, if any, with its
// note. A file system that has no such locks is passed over.
[[nodiscard]] std::optional<ErrorNumber> lockDirectory(State& s, std::string& note) {
  const SystemError error = fileSystem().lockDirectory(s.directory.get());
  if (error == SystemError::kNone || error == SystemError::kNotSupported) return std::nullopt;
  if (error == SystemError::kWouldBlock) {
    note = "Another run is working in " + s.shownPathOf({});
    const std::vector<ProcessName> holders = processes().directoryLockHolders(s.directory.get());
    if (!holders.empty()) {
      note += ": process " + processNamed(holders.front()) + " holds its lock";
    }
  }
  return errors::kPermissionDenied;
}

// Gives the new file, just created, its lease and the old one's details,
// and opens a handle for its channel; the error, if any.
[[nodiscard]] std::optional<ErrorNumber> prepareFresh(State& s, int& handle) {
  // Whoever opens the private file meanwhile waits: nobody but this run
  // writes it until it is complete. Where the old file could be leased,
  // so can this one, which only this run has open: a refusal is an error.
  if (s.old.leasesApply() && !s.fresh.lease()) return errors::kPermissionDenied;
  if (std::optional<ErrorNumber> error =
          beginTwin(s.old.handle(), s.old.info(), s.fresh.handle(), &s.fresh.info())) {
    return error;
  }
  if (SystemError error = fileSystem().duplicate(s.fresh.handle(), handle);
      error != SystemError::kNone) {
    return errorFor(Operation::kOpenForWriting, error);
  }
  return std::nullopt;
}

}  // namespace

Replacement::Replacement(std::string_view name, std::string_view backup, const WriterReopen& reopen,
                         std::source_location where)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.reopen = reopen;
  openOld(name, backup, where);
  if (refusal_) return;
  LeaseResult granted = LeaseResult::kHeld;
  if (std::optional<Failure> refused = s.leaseOld(granted)) {
    refusal_ = refused->error;
    refusalNote_ = std::move(refused->note);
    return;
  }
  // The lease proved that nobody writes the file now. It is held while the
  // file is read, and let go the moment another process opens the file
  // for writing, so that a process that opens the log for each line is not
  // held: what such a process adds meanwhile is taken over at the commit,
  // under the lease again, once the old file is found to hold what was read.
  // (A writer that is to be asked to reopen the log is asked at the commit:
  // the file is leased there, and the whole copy checked as after a break.)
  if (granted == LeaseResult::kHeld) s.old.watch();
}

void Replacement::openOld(std::string_view name, std::string_view backup,
                          std::source_location where) {
  State& s = *state_;
  ResolvedName log;
  ResolvedName aside;
  // Both names are resolved against the same working directory.
  CurrentDirectory current;
  if ((refusal_ = resolveLeaf(name, log, current))) return;
  if ((refusal_ = resolveLeaf(backup, aside, current))) return;
  const std::string parent = parentOf(log.absolute);
  if (parentOf(aside.absolute) != parent) {
    refusal_ = errors::kIllegalFunctionCall;  // a rename never moves a file elsewhere
    return;
  }
  // The directory is opened once, here: a rename of it or of any directory
  // above it cannot send a later call elsewhere.
  const SystemError opened = s.directory.open([&](int& handle) {
    return log.directory >= 0 ? fileSystem().duplicate(log.directory, handle)
                              : fileSystem().openDirectory(parent, handle);
  });
  if (opened != SystemError::kNone) {
    refusal_ = errorFor(Operation::kTransfer, opened, log.absolute);
    return;
  }
  s.directoryName = parent;
  s.name = std::string(lastComponentOf(log.absolute));
  s.backup = std::string(lastComponentOf(aside.absolute));
  // One run at a time in a directory: a second one would take this run's
  // files for someone else's.
  if ((refusal_ = lockDirectory(s, refusalNote_))) return;

  refusal_ = openChecked(s, log.absolute, refusalNote_);
  // What earlier runs left is named, and removed where it is redundant,
  // before anything is built.
  std::optional<ErrorNumber> surveyed;
  leftovers_ = surveyLeftovers(s, !refusal_, surveyed);
  if (surveyed) {
    refusal_ = surveyed;
    refusalNote_.clear();
    return;
  }
  // A file still under the backup name may hold the only copy of older
  // lines: the caller must learn of it before it builds anything, whatever
  // it is.
  FileInfo existing;
  const SystemError lookup = fileSystem().fileInfo(s.directory.get(), s.backup, existing);
  if (lookup == SystemError::kNone) {
    s.closeHandles();
    std::string note;
    for (const std::string& line : leftovers_) note = joined(note, line);
    raise(errors::kFileAlreadyExists, std::move(note), where);
  }
  if (lookup != SystemError::kNotFound) {
    refusal_ = errorFor(Operation::kRename, lookup, aside.absolute);
    refusalNote_.clear();
  }
}

Replacement::~Replacement() {
  if (!settled_) undo();
}

void Replacement::openForReading(int16_t channel, std::source_location where) {
  State& s = *state_;
  if (refusal_) raise(*refusal_, refusalNote_, where);
  if (!isChannelNumber(channel)) raise(errors::kBadFileNameOrNumber, where);
  if (findChannel(channel)) raise(errors::kFileAlreadyOpen, where);
  int handle = -1;
  if (SystemError error = fileSystem().duplicate(s.old.handle(), handle);
      error != SystemError::kNone) {
    raiseFor(Operation::kOpenForReading, error, {}, where);
  }
  // The channel is described as the file was at its open and check.
  makeChannel(channel, Mode::kReading, handle, s.pathOf(s.name), kDefaultBufferSize, where,
              &s.old.info());
}

void Replacement::createForWriting(int16_t channel, std::source_location where) {
  State& s = *state_;
  if (refusal_ || !s.old.isOpen()) raise(errors::kIllegalFunctionCall, where);
  if (!isChannelNumber(channel)) raise(errors::kBadFileNameOrNumber, where);
  if (findChannel(channel)) raise(errors::kFileAlreadyOpen, where);

  std::string note;
  if (std::optional<ErrorNumber> refused = createFresh(s, note)) raise(*refused, note, where);
  int handle = -1;
  std::optional<ErrorNumber> error;
  const SystemError described = s.fresh.describe();
  if (described != SystemError::kNone) {
    error = errorFor(Operation::kTransfer, described);
  } else {
    error = prepareFresh(s, handle);
  }
  if (error) {
    if (described == SystemError::kNone) {
      s.removeFresh();
    } else {
      // Without its facts the file cannot be told by its identity; the
      // name was made exclusively an instant ago, so it goes by name.
      s.fresh.close();
      if (!s.fresh.name().empty()) {
        (void)fileSystem().remove(s.directory.get(), s.fresh.name());  // else left, as after a kill
      }
    }
    raise(*error, where);
  }
  makeChannel(channel, Mode::kWriting, handle, s.pathOf(s.freshName()), kDefaultBufferSize, where,
              &s.fresh.info());
  writeChannel_ = channel;
  findChannel(channel)->oldContentsPending = false;  // a new file has none
}

void Replacement::closeWriteChannel(std::source_location where) {
  const Channel* channel = findChannel(writeChannel_);
  const bool ours =
      channel != nullptr && channel->infoKnown && channel->info.sameFileAs(state_->fresh.info());
  const int16_t number = std::exchange(writeChannel_, 0);
  if (ours) close(number, where);
}

void Replacement::discardWriteChannel() {
  const Channel* channel = findChannel(writeChannel_);
  if (channel != nullptr && channel->infoKnown && channel->info.sameFileAs(state_->fresh.info())) {
    std::unique_ptr<Channel> discarded = releaseChannel(writeChannel_);
    (void)fileSystem().close(discarded->handle);  // its file is about to go
  }
  writeChannel_ = 0;
}

void Replacement::undo() {
  discardWriteChannel();
  state_->removeFresh();
  state_->closeHandles();
  settled_ = true;
}

void Replacement::keepOld(std::source_location where) {
  if (settled_) raise(errors::kIllegalFunctionCall, where);
  undo();
}

}  // namespace runtime::files
