// Moving the two files under their names where the file system cannot
// exchange two names in one step: each move never replaces a file and is
// checked to have moved the file meant.
#include "file_identity.h"
#include "replacement_state.h"
#include "runtime/files/names/error_mapping.h"

namespace runtime::files::detail {

namespace {

// Takes back a second name `to` that the run just gave the file under
// `from`: only while both names show the same file (as file_identity.h
// tells one), so that the removal never takes the only name of a file
// another process put there.
void dropSecondName(const State& s, const std::string& from, const std::string& to) {
  FileInfo first;
  FileInfo second;
  if (fileSystem().fileInfo(s.directory.get(), from, first) == SystemError::kNone &&
      fileSystem().fileInfo(s.directory.get(), to, second) == SystemError::kNone &&
      isHeldFile(first, second)) {
    (void)fileSystem().remove(s.directory.get(), to);
  }
}

}  // namespace

// Renames `from` to `to` without replacing anything, as the file system
// allows: in one step; else a second name, checked, then the first one
// removed; else, where it has no hard links either, a plain rename once
// `to` is found free. kExists when `to` is taken; the name is then as it
// was. The file moved must be `file`, else nothing is changed and kOther
// is returned.
SystemError moveWithoutReplacing(const State& s, const std::string& from, const std::string& to,
                                 const FileInfo& file) {
  SystemError error = fileSystem().renameNoReplace(s.directory.get(), from, to);
  if (error != SystemError::kNotSupported) return error;
  error = fileSystem().link(s.directory.get(), from, to);
  if (error == SystemError::kNone) {
    // Both names stand: the new one must hold the file, or it is someone
    // else's doing, and only the new name goes again.
    if (!s.holds(to, file)) {
      dropSecondName(s, from, to);  // what was not moved stays as it was
      return SystemError::kOther;
    }
    // The new name reaches the disk before the old one goes: else a crash
    // could keep the removal and not the link, and the file would have
    // neither name.
    if (const SystemError synced = s.syncNames(); synced != SystemError::kNone) {
      dropSecondName(s, from, to);  // the file keeps its first name
      return synced;
    }
    error = fileSystem().remove(s.directory.get(), from);
    if (error != SystemError::kNone) dropSecondName(s, from, to);
    return error;
  }
  if (error != SystemError::kNotSupported) return error;
  FileInfo taken;
  error = fileSystem().fileInfo(s.directory.get(), to, taken);
  if (error == SystemError::kNone) return SystemError::kExists;
  if (error != SystemError::kNotFound) return error;
  return fileSystem().renameReplace(s.directory.get(), from, to);
}

namespace {

// The run-time error for a move that moveWithoutReplacing refused.
ErrorNumber refusalOf(SystemError error) {
  if (error == SystemError::kExists) return errors::kFileAlreadyExists;
  if (error == SystemError::kOther) return errors::kPathFileAccessError;
  return detail::errorFor(detail::Operation::kRename, error);
}

}  // namespace

// Moves the old file to the backup name, and the new one to the old name,
// where the names cannot be exchanged in one step. Between the two the old
// name is free for a moment. The failure, if any: undone, with the files
// under their names as before; or, where the old file cannot be put back,
// both stand and the note says where the log is. 75 when a move found
// another file.
std::optional<Failure> fallbackSwap(State& s) {
  bool putBackFailed = false;
  const auto failed = [&](ErrorNumber error) {
    return concluded(s, Failure{error},
                     putBackFailed ? CommitPoint::kPutBack : CommitPoint::kBeforeExchange, false,
                     false, s.backup);
  };
  SystemError moved = moveWithoutReplacing(s, s.name, s.backup, s.old.info());
  if (moved == SystemError::kBusy) {
    // Some servers refuse to rename a file that is open: the old file is
    // read to its end, and is known by its identity from here on.
    s.old.close();
    moved = moveWithoutReplacing(s, s.name, s.backup, s.old.info());
  }
  if (moved != SystemError::kNone) return failed(refusalOf(moved));
  const auto putBack = [&]() {
    putBackFailed = moveWithoutReplacing(s, s.backup, s.name, s.old.info()) != SystemError::kNone;
  };
  if (!s.holds(s.backup, s.old.info())) {
    putBack();
    return failed(errors::kPathFileAccessError);
  }
  SystemError placed = moveWithoutReplacing(s, s.fresh.name(), s.name, s.fresh.info());
  if (placed == SystemError::kBusy) {
    // Closed, the new file is known by its name and the looser check.
    s.fresh.close();
    FileInfo named;
    if (fileSystem().fileInfo(s.directory.get(), s.fresh.name(), named) != SystemError::kNone ||
        !detail::isClosedFile(s.fresh.info(), named)) {
      putBack();
      return failed(errors::kPathFileAccessError);
    }
    s.fresh.knownAs(named);
    placed = moveWithoutReplacing(s, s.fresh.name(), s.name, s.fresh.info());
  }
  if (placed != SystemError::kNone) {
    putBack();
    // A move by a second name showed the new file under the log's name for
    // a moment: a process that opened it then must find it still there.
    if (!putBackFailed && s.fresh.reachedByOthers()) {
      return concluded(s, Failure{refusalOf(placed)}, CommitPoint::kReachedAsPutBack, true, false,
                       s.fresh.name());
    }
    return failed(refusalOf(placed));
  }
  return std::nullopt;
}

// Takes back the moves of fallbackSwap after a failure while the old file
// is still under the backup name: the new file goes back to its private
// name and is removed, the old one back to its own: undone. Where that
// cannot be done, both stand and the note says where the whole old file is.
// As after an exchange back, the new file is asked again once the names
// are back: a process whose open looked the log's name up before they
// moved may reach it only now, and it then stays under its private name,
// which the note gives as where that process writes.
Failure fallbackUnswap(State& s, Failure why) {
  const auto ended = [&](CommitPoint where) {
    return concluded(s, why, where, false, false, s.backup);
  };
  if (!s.holds(s.backup, s.old.info())) return ended(CommitPoint::kRetire);
  if (moveWithoutReplacing(s, s.name, s.fresh.name(), s.fresh.info()) != SystemError::kNone) {
    return ended(CommitPoint::kPutBack);
  }
  if (moveWithoutReplacing(s, s.backup, s.name, s.old.info()) != SystemError::kNone) {
    // The new file goes back under the log's name; where even that fails,
    // the name is free and the note says where the whole old file is.
    (void)moveWithoutReplacing(s, s.fresh.name(), s.name, s.fresh.info());
    return ended(CommitPoint::kPutBack);
  }
  if (s.fresh.reachedByOthers()) {
    return concluded(s, why, CommitPoint::kReachedAsPutBack, true, false, s.fresh.name());
  }
  s.removeFresh();
  // The old file is under its name again; a sync that fails leaves the
  // names as they stand, which is as before the run.
  (void)s.syncDirectory();
  return ended(CommitPoint::kRetire);
}

}  // namespace runtime::files::detail
