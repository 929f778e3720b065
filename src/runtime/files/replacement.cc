// The replacement of a file by a new one: the whole rule of all or nothing.
//
// The steps, each through the directory handle and the two file handles:
//   1. the backup name must be free, and the old file a regular file with
//      one name and a write bit; it is opened without following a link and
//      checked to be the file the name held;
//   2. where leases apply, a read lease on it proves that no other process
//      holds it open for writing (retried for a second, since a writer that
//      opens the log for each line holds it for an instant only);
//   3. the new file is created exclusively under a private name, leased for
//      writing, and given the old one's owner, group and attributes;
//   4. the caller reads the old file and writes the new one;
//   5. commit: the read lease again, the lines another process appended
//      meanwhile, the mode, a sync; then the two names are exchanged in one
//      step, the old file takes the backup name and is deleted, and the
//      directory is synced after each change of names.
// Until the exchange the old file's name has not changed, so undoing is
// deleting the private file. Where the file system cannot exchange names,
// the old file is moved to the backup name and the new one to the old name,
// each move checked by the file's identity (see fallbackSwap).
#include <optional>
#include <string>

#include "channel_table.h"
#include "error_mapping.h"
#include "file_names.h"
#include "file_twin.h"
#include "files.h"
#include "open_channel.h"
#include "read_only.h"
#include "replacement_state.h"
#include "runtime/errors/stop_request.h"
#include "runtime/platform/platform.h"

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
std::optional<ErrorNumber> resolveLeaf(std::string_view name, detail::ResolvedName& resolved) {
  return detail::tryResolveName(name, detail::Wildcards::kRefused, resolved);
}

// Checks the old file under its name and opens it, without following a
// link; the refusal, if any.
std::optional<ErrorNumber> openOld(State& s, const std::string& absolute) {
  FileInfo named;
  if (SystemError error = platform().fileInfo(s.directory, s.name, named);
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
  if (SystemError error = platform().openForReading(s.directory, s.name, s.old);
      error != SystemError::kNone) {
    s.old = -1;
    return openRefusal(error, absolute);
  }
  if (platform().handleInfo(s.old, s.oldInfo) != SystemError::kNone || !s.oldInfo.isRegular() ||
      !s.oldInfo.sameFileAs(named)) {
    return errors::kPathFileAccessError;  // the name was given to another file meanwhile
  }
  return std::nullopt;
}

}  // namespace

Replacement::Replacement(std::string_view name, std::string_view backup, std::source_location where)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  detail::ResolvedName log;
  detail::ResolvedName aside;
  if ((s.refusal = resolveLeaf(name, log))) return;
  if ((s.refusal = resolveLeaf(backup, aside))) return;
  const std::string parent = detail::parentOf(log.absolute);
  if (detail::parentOf(aside.absolute) != parent) {
    s.refusal = errors::kIllegalFunctionCall;  // a rename never moves a file elsewhere
    return;
  }
  // The directory is opened once, here: a rename of it or of any directory
  // above it cannot send a later call elsewhere.
  const SystemError opened = log.directory >= 0 ? platform().duplicate(log.directory, s.directory)
                                                : platform().openDirectory(parent, s.directory);
  if (opened != SystemError::kNone) {
    s.directory = -1;
    s.refusal = detail::errorFor(detail::Operation::kTransfer, opened, log.absolute);
    return;
  }
  s.directoryName = parent;
  s.name = std::string(detail::lastComponentOf(log.absolute));
  s.backup = std::string(detail::lastComponentOf(aside.absolute));

  // A file under the backup name may hold the only copy of older lines: the
  // caller must learn of it before it builds anything, whatever it is.
  FileInfo existing;
  const SystemError lookup = platform().fileInfo(s.directory, s.backup, existing);
  if (lookup == SystemError::kNone) {
    s.closeHandles();
    raise(errors::kFileAlreadyExists, where);
  }
  if (lookup != SystemError::kNotFound) {
    s.refusal = detail::errorFor(detail::Operation::kRename, lookup, aside.absolute);
    return;
  }

  if ((s.refusal = openOld(s, log.absolute))) return;
  s.leases = true;
  if (!s.leaseOld()) {
    if (const int signal = platform().pendingStop()) {
      s.undo();
      throw StopRequest{signal};
    }
    s.refusal = errors::kPermissionDenied;
    s.refusalNote = s.writerNote();
    return;
  }
  // The lease proved that nobody writes the file now. It is not kept while
  // the file is read, or a process that opens the log for each line would
  // wait for it: what such a process adds meanwhile is taken over at the
  // commit, under the lease again.
  if (s.leases) platform().releaseLease(s.old);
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
  if (SystemError error = platform().duplicate(s.old, handle); error != SystemError::kNone) {
    detail::raiseFor(detail::Operation::kOpenForReading, error, {}, where);
  }
  detail::makeChannel(channel, detail::Mode::kReading, handle, s.pathOf(s.name),
                      detail::kDefaultBufferSize, where);
}

void Replacement::createForWriting(int16_t channel, std::source_location where) {
  State& s = *state_;
  if (s.refusal || s.old < 0) raise(errors::kIllegalFunctionCall, where);
  if (!detail::isChannelNumber(channel)) raise(errors::kBadFileNameOrNumber, where);
  if (detail::findChannel(channel)) raise(errors::kFileAlreadyOpen, where);

  // Created, never opened: a name already taken, by a link or anything
  // else, is passed over for the next one.
  SystemError created = SystemError::kExists;
  for (int attempt = 0; attempt < kPrivateNameTries && created == SystemError::kExists; ++attempt) {
    s.privateName = "." + s.name + std::string(kPrivateSuffix);
    if (attempt > 0) s.privateName += std::to_string(attempt);
    created = platform().createExclusive(s.directory, s.privateName, s.fresh);
  }
  if (created != SystemError::kNone) {
    s.fresh = -1;
    s.privateName.clear();
    detail::raiseFor(detail::Operation::kOpenForWriting, created, s.pathOf(s.name), where);
  }
  std::optional<ErrorNumber> error;
  const SystemError described = platform().handleInfo(s.fresh, s.freshInfo);
  if (described != SystemError::kNone) {
    error = detail::errorFor(detail::Operation::kTransfer, described);
  }
  // Whoever opens the private file meanwhile waits: nobody but this run
  // writes it until it is complete.
  if (!error && s.leases) {
    s.freshLeased = platform().takeLease(s.fresh, Lease::kWrite) == SystemError::kNone;
  }
  if (!error) error = detail::beginTwin(s.old, s.oldInfo, s.fresh);
  int handle = -1;
  if (!error) {
    if (SystemError duplicated = platform().duplicate(s.fresh, handle);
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
      platform().close(s.fresh);
      s.fresh = -1;
      platform().remove(s.directory, s.privateName);
    }
    raise(*error, where);
  }
  detail::makeChannel(channel, detail::Mode::kWriting, handle, s.pathOf(s.privateName),
                      detail::kDefaultBufferSize, where);
  s.writeChannel = channel;
  detail::findChannel(channel)->oldContentsPending = false;  // a new file has none
}

void Replacement::keepOld(std::source_location where) {
  State& s = *state_;
  if (s.settled) raise(errors::kIllegalFunctionCall, where);
  s.undo();
}

namespace {

// After the exchange: the old file, now under the private name, takes the
// backup name and is deleted, with the directory synced before and after.
// A failure before it is gone exchanges the names back, so that the old
// file is the log again, unless a process already waits to write the new
// one; where that cannot be done, the note says where the old file is.
std::optional<ErrorNumber> retireOld(State& s, std::string& note) {
  const SystemError renamed = platform().renameNoReplace(s.directory, s.privateName, s.backup);
  const std::string& last = renamed == SystemError::kNone ? s.backup : s.privateName;
  std::optional<ErrorNumber> error = s.syncDirectory();
  if (!error) error = s.removeOld(last);
  if (error) {
    if (!s.writerAtFresh() &&
        platform().renameExchange(s.directory, last, s.name) == SystemError::kNone) {
      if (s.holds(last, s.freshInfo)) platform().remove(s.directory, last);
      s.syncDirectory();
    } else if (s.holds(last, s.oldInfo)) {
      note = s.wholeOldIn(last);
    }
    return error;
  }
  // The old file is gone: whatever happens now, the new one is the log.
  return s.syncDirectory();
}

}  // namespace

namespace {

// Why a commit stopped: the error, the line that the report adds, and
// whether the replacement is undone (nothing has changed) or left as it
// stands (the note says where the files are).
struct Stop {
  explicit Stop(ErrorNumber why, std::string line = {}, bool undone = true)
      : error(why), note(std::move(line)), undo(undone) {}
  ErrorNumber error;
  std::string note;
  bool undo;
};

// Nobody may write the old file from here to the change of names; what was
// appended while it was read goes to the new one, which then gets the old
// one's mode, set-id bits included, and reaches the disk. Both files are
// then described as they are, for the checks of the names after the change.
std::optional<Stop> prepare(State& s) {
  if (s.leases && !s.leaseOld()) {
    if (platform().pendingStop() != 0) return std::nullopt;  // carried out by the caller
    return Stop{errors::kPermissionDenied, s.writerNote()};
  }
  if (std::optional<ErrorNumber> error = s.catchUp()) {
    return Stop{*error, *error == errors::kPermissionDenied ? s.writerNote() : std::string()};
  }
  if (std::optional<ErrorNumber> error = detail::completeTwin(s.old, s.oldInfo, s.fresh)) {
    return Stop{*error};
  }
  if (std::optional<ErrorNumber> error = s.syncFresh()) return Stop{*error};
  // A process that opened the private file for writing could write into
  // the log from now on.
  if (s.writerAtFresh()) {
    return Stop{errors::kPermissionDenied};
  }
  for (auto [handle, info] : {std::pair{s.fresh, &s.freshInfo}, std::pair{s.old, &s.oldInfo}}) {
    if (SystemError error = platform().handleInfo(handle, *info); error != SystemError::kNone) {
      return Stop{detail::errorFor(detail::Operation::kTransfer, error)};
    }
  }
  return std::nullopt;
}

// After the exchange: the names must show the files meant, the processes
// that opened the old file as the names changed are let through, and the
// old file goes.
std::optional<Stop> afterExchange(State& s) {
  if (!s.holds(s.name, s.freshInfo) || !s.holds(s.privateName, s.oldInfo)) {
    // Someone moved a name between the checks and the exchange: the
    // exchange is taken back, and nothing else is touched.
    if (platform().renameExchange(s.directory, s.privateName, s.name) != SystemError::kNone) {
      return Stop{errors::kPathFileAccessError, s.wholeOldIn(s.privateName), false};
    }
    return Stop{errors::kPathFileAccessError};
  }
  if (s.leases && !takeOverLateWriters(s)) {
    // A process opened the old file as the names changed and keeps it
    // open: its lines go there. The exchange is taken back, unless a
    // process already waits to write the new file.
    if (!s.writerAtFresh() &&
        platform().renameExchange(s.directory, s.privateName, s.name) == SystemError::kNone) {
      return Stop{errors::kPermissionDenied, s.writerNote()};
    }
    return Stop{errors::kPermissionDenied, s.writerNote() + "\n" + s.wholeOldIn(s.privateName),
                false};
  }
  std::string note;
  if (std::optional<ErrorNumber> error = retireOld(s, note)) return Stop{*error, note, false};
  return std::nullopt;
}

// Where the names cannot be exchanged: the two moves, the late writers as
// after an exchange, and the old file's deletion.
std::optional<Stop> swapWithoutExchange(State& s) {
  std::string note;
  if (std::optional<ErrorNumber> error = fallbackSwap(s, note)) {
    return Stop{*error, note, note.empty()};
  }
  if (s.leases && s.old >= 0 && !takeOverLateWriters(s)) {
    return Stop{errors::kPermissionDenied, s.writerNote() + "\n" + s.wholeOldIn(s.backup), false};
  }
  if (std::optional<ErrorNumber> error = s.syncDirectory()) {
    // The moves may not have reached the disk, and moving names again
    // before they have could lose the old file in a crash: both files
    // stay, and the note says where the whole old one is.
    return Stop{*error, s.holds(s.backup, s.oldInfo) ? s.wholeOldIn(s.backup) : "", false};
  }
  if (std::optional<ErrorNumber> error = s.removeOld(s.backup)) {
    // The moves are durable and the old file is still there: it becomes
    // the log again.
    fallbackUnswap(s, note);
    return Stop{*error, note, false};
  }
  // The old file is gone: whatever happens now, the new one is the log.
  if (std::optional<ErrorNumber> error = s.syncDirectory()) return Stop{*error, "", false};
  return std::nullopt;
}

}  // namespace

void Replacement::commit(std::source_location where) {
  State& s = *state_;
  if (s.settled || s.fresh < 0) raise(errors::kIllegalFunctionCall, where);
  std::optional<Stop> stop = prepare(s);
  if (!stop) {
    detail::stopIfAsked();  // the last moment a stop leaves everything as it was
    // From the exchange on the new file is the log.
    const SystemError exchanged = platform().renameExchange(s.directory, s.privateName, s.name);
    if (exchanged == SystemError::kNone) {
      stop = afterExchange(s);
    } else if (exchanged == SystemError::kNotSupported) {
      stop = swapWithoutExchange(s);
    } else {
      stop = Stop{detail::errorFor(detail::Operation::kRename, exchanged, s.pathOf(s.name))};
    }
  }
  if (stop && stop->undo) {
    s.undo();
  } else {
    // The lease on the new file ends with its handle: a process that
    // waited to open the log opens the complete one.
    s.closeHandles();
    s.settled = true;
  }
  if (stop) raise(stop->error, std::move(stop->note), where);
}

}  // namespace runtime::files
