// Moving a file aside under a new name, and putting it back.
//
// The move stands for a rename run by a command interpreter, whose outcome
// the caller does not look at: a refusal is kept and raised only where the
// caller next opens the moved file. Before the move the file is checked and
// opened by its old name, without following a link, and after it the new
// name must hold that same file; from then on the file is reached only
// through that handle. Nothing is moved that is not a regular file the run
// could replace.
#include "channel_table.h"
#include "error_mapping.h"
#include "file_names.h"
#include "files.h"
#include "move_record.h"
#include "open_channel.h"
#include "read_only.h"
#include "runtime/platform/platform.h"

namespace runtime::files {
namespace detail {
namespace {

MoveRecord record;

// The handle both names of a rename are looked up in: a name in the
// working directory is given with its handle, an absolute one ignores it.
int renameDirectory(const ResolvedName& from, const ResolvedName& to) {
  return from.directory >= 0 ? from.directory : to.directory;
}

void closeHeld() {
  if (record.handle >= 0) platform().close(record.handle);
  record.handle = -1;
}

// The refusal of a rename: a missing file is 53, a denied one 75, a
// read-only file system 70.
ErrorNumber renameRefusal(SystemError error, const std::string& path) {
  if (error == SystemError::kNotFound) return errorFor(Operation::kOpenForReading, error, path);
  return errorFor(Operation::kRename, error, path);
}

// Checks and opens the file under its old name; the refusal, if any.
std::optional<ErrorNumber> openBeforeMove() {
  const ResolvedName& from = record.from;
  FileInfo named;
  if (SystemError error = platform().fileInfo(from.directory, from.local, named);
      error != SystemError::kNone) {
    return errorFor(Operation::kOpenForReading, error, from.absolute);
  }
  // A link is not followed: whoever may replace it must not choose what
  // the run rewrites. A directory, a pipe or a device is no log. A
  // read-only file could not be deleted at the end.
  if (!named.isRegular() || isReadOnly(named)) return errors::kPathFileAccessError;
  if (SystemError error = platform().openForReading(from.directory, from.local, record.handle);
      error != SystemError::kNone) {
    record.handle = -1;
    return errorFor(Operation::kOpenForReading, error, from.absolute);
  }
  if (platform().handleInfo(record.handle, record.file) != SystemError::kNone ||
      !record.file.isRegular() || !record.file.sameFileAs(named)) {
    closeHeld();  // the name was given to another file meanwhile
    return errors::kPathFileAccessError;
  }
  return std::nullopt;
}

}  // namespace

MoveRecord& moveRecord() { return record; }

void noteCreated(const ResolvedName& name, const FileInfo* info) {
  if (record.moved && name.absolute == record.from.absolute) {
    record.replaced = true;
    record.replacementKnown = info != nullptr;
    if (info) record.replacement = *info;
  }
}

void settleDeleted(const FileInfo& info) {
  if (record.moved && info.sameFileAs(record.file)) record = MoveRecord{};
}

std::optional<ErrorNumber> trySyncDirectoryOf(const ResolvedName& name) {
  int directory = name.directory;
  bool opened = false;
  if (directory < 0) {
    if (SystemError error = platform().openDirectory(parentOf(name.absolute), directory);
        error != SystemError::kNone) {
      return errorFor(Operation::kTransfer, error);
    }
    opened = true;
  }
  const SystemError error = platform().syncDirectory(directory);
  if (opened) platform().close(directory);
  if (error == SystemError::kNone || error == SystemError::kInvalid ||
      error == SystemError::kNotSupported) {
    return std::nullopt;
  }
  return errorFor(Operation::kTransfer, error);
}

}  // namespace detail

void moveAside(std::string_view from, std::string_view to, std::source_location where) {
  detail::MoveRecord& record = detail::moveRecord();
  if (record.moved) raise(errors::kIllegalFunctionCall, where);  // one move at a time
  detail::closeHeld();
  record = detail::MoveRecord{};
  record.made = true;
  if (std::optional<ErrorNumber> error =
          detail::tryResolveName(from, detail::Wildcards::kRefused, record.from)) {
    record.refusal = error;
    return;
  }
  if (std::optional<ErrorNumber> error =
          detail::tryResolveName(to, detail::Wildcards::kRefused, record.to)) {
    record.refusal = error;
    return;
  }
  // A file under the new name may hold the only copy of older lines: the
  // caller must learn of it before it builds anything, whatever it is.
  FileInfo existing;
  const SystemError lookup = platform().fileInfo(record.to.directory, record.to.local, existing);
  if (lookup == SystemError::kNone) raise(errors::kFileAlreadyExists, where);
  if (lookup != SystemError::kNotFound) {
    record.refusal = detail::errorFor(detail::Operation::kRename, lookup, record.to.absolute);
    return;
  }

  if ((record.refusal = detail::openBeforeMove())) return;
  const SystemError renamed = platform().renameNoReplace(
      detail::renameDirectory(record.from, record.to), record.from.local, record.to.local);
  if (renamed == SystemError::kExists) {
    detail::closeHeld();
    raise(errors::kFileAlreadyExists, where);
  }
  if (renamed != SystemError::kNone) {
    detail::closeHeld();
    record.refusal = detail::renameRefusal(renamed, record.from.absolute);
    return;
  }
  // The new name must hold the file checked; if something else took it
  // meanwhile, nothing is put back by name. A look-up that fails tells
  // nothing of the kind: the rename was made, and a stop puts it back.
  FileInfo moved;
  if (SystemError lookup = platform().fileInfo(record.to.directory, record.to.local, moved);
      lookup != SystemError::kNone) {
    record.moved = true;
    record.refusal = detail::errorFor(detail::Operation::kTransfer, lookup, record.to.absolute);
    return;
  }
  if (!moved.sameFileAs(record.file)) {
    detail::closeHeld();
    record.refusal = errors::kPathFileAccessError;
    return;
  }
  record.moved = true;
  // The move reaches the disk before anything is built on it.
  record.refusal = detail::trySyncDirectoryOf(record.to);
}

void openMovedForReading(std::string_view name, int16_t channel, std::source_location where) {
  size_t bufferSize = 0;
  detail::ResolvedName file =
      detail::checkedOpen(name, channel, kDefaultRecordLength, bufferSize, where);
  detail::MoveRecord& record = detail::moveRecord();
  if (!record.made || file.absolute != record.to.absolute) {
    detail::openChecked(std::move(file), channel, bufferSize, where);
    return;
  }
  if (record.refusal) raise(*record.refusal, where);
  const int handle = record.handle;
  record.handle = -1;
  detail::install(channel, detail::Mode::kReading, handle, std::move(file.absolute), bufferSize,
                  where);
}

void replaceFile(std::string_view from, std::string_view to, std::source_location where) {
  const detail::ResolvedName source = detail::resolveName(from, detail::Wildcards::kRefused, where);
  const detail::ResolvedName target = detail::resolveName(to, detail::Wildcards::kRefused, where);
  if (SystemError error = platform().renameReplace(detail::renameDirectory(source, target),
                                                   source.local, target.local);
      error != SystemError::kNone) {
    detail::raiseFor(detail::Operation::kRename, error, source.absolute, where);
  }
  detail::MoveRecord& record = detail::moveRecord();
  const bool putBack = record.moved && source.absolute == record.to.absolute &&
                       target.absolute == record.from.absolute;
  if (putBack) record = detail::MoveRecord{};
  if (std::optional<ErrorNumber> error = detail::trySyncDirectoryOf(target)) raise(*error, where);
}

UndoneMove undoMoveAside() {
  detail::MoveRecord& record = detail::moveRecord();
  detail::closeHeld();
  UndoneMove undone{UndoneMove::kNothing, record.from.absolute, record.to.absolute};
  if (!record.moved) {
    record = detail::MoveRecord{};
    return undone;
  }
  // Only the file moved goes back, and only over the file made in its
  // place: anything else under either name belongs to someone else.
  const int directory = detail::renameDirectory(record.from, record.to);
  FileInfo aside;
  FileInfo inPlace;
  bool ok =
      platform().fileInfo(record.to.directory, record.to.local, aside) == SystemError::kNone &&
      aside.sameFileAs(record.file);
  if (ok) {
    const SystemError lookup =
        platform().fileInfo(record.from.directory, record.from.local, inPlace);
    const bool ours =
        record.replaced && (!record.replacementKnown || inPlace.sameFileAs(record.replacement));
    if (lookup == SystemError::kNone && ours) {
      ok = platform().renameReplace(directory, record.to.local, record.from.local) ==
           SystemError::kNone;
    } else if (lookup == SystemError::kNotFound) {
      ok = platform().renameNoReplace(directory, record.to.local, record.from.local) ==
           SystemError::kNone;
    } else {
      ok = false;
    }
  }
  if (ok) detail::trySyncDirectoryOf(record.from);  // best effort: the stop goes on regardless
  record = detail::MoveRecord{};
  undone.outcome = ok ? UndoneMove::kPutBack : UndoneMove::kLeftAside;
  return undone;
}

}  // namespace runtime::files
