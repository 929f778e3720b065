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
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "channel_table.h"
#include "error_mapping.h"
#include "file_identity.h"
#include "file_names.h"
#include "file_twin.h"
#include "files.h"
#include "line_bytes.h"
#include "line_reader.h"
#include "open_channel.h"
#include "read_only.h"
#include "runtime/errors/stop_request.h"
#include "runtime/platform/platform.h"

namespace runtime::files {
namespace {

// How long another process may hold the old file open for writing before
// the run gives up: a writer that opens the log for every line holds it
// for microseconds.
constexpr int kLeaseTries = 100;
constexpr int kLeaseWaitMilliseconds = 10;
// A process that opened the old file just as the names were exchanged is
// let through this many times before the run stops taking over its lines.
constexpr int kMostLateWriters = 20;
// The lines another process appended are taken over in blocks of this size.
constexpr size_t kCatchUpBlock = 64 * 1024;

constexpr std::string_view kPrivateSuffix = ".new";
constexpr int kPrivateNameTries = 100;

}  // namespace

struct Replacement::State {
  // The directory both names lie in, held open for the whole replacement.
  int directory = -1;
  std::string directoryName;  // as it was when opened, for messages when the system cannot tell
  std::string name;           // the last components of the names
  std::string backup;
  std::string privateName;

  int old = -1;  // the checked file
  FileInfo oldInfo;
  int fresh = -1;  // the new file, once created
  FileInfo freshInfo;
  bool leases = false;               // the system grants leases on the old file
  bool freshLeased = false;          // and a write lease on the new one
  std::optional<uint64_t> consumed;  // how much of the old file the new one holds

  std::optional<ErrorNumber> refusal;  // kept for openForReading to raise
  std::string refusalNote;
  bool settled = false;      // committed or kept: nothing left to undo
  int16_t writeChannel = 0;  // the channel on the new file, while it is open

  // The name as the directory now stands, for messages.
  std::string pathOf(const std::string& leaf) const {
    std::string path;
    if (platform().directoryPath(directory, path) != SystemError::kNone) path = directoryName;
    if (path.empty() || path.back() != '/') path += '/';
    return path + leaf;
  }

  bool holds(const std::string& leaf, const FileInfo& file) const {
    FileInfo named;
    return platform().fileInfo(directory, leaf, named) == SystemError::kNone &&
           detail::isHeldFile(file, named);
  }

  // Makes the directory's names durable; a file system that cannot is
  // passed over. The error, if any.
  std::optional<ErrorNumber> syncDirectory() const {
    const SystemError error = platform().syncDirectory(directory);
    if (error == SystemError::kNone || error == SystemError::kInvalid ||
        error == SystemError::kNotSupported) {
      return std::nullopt;
    }
    return detail::errorFor(detail::Operation::kTransfer, error);
  }

  void closeHandles() {
    if (fresh >= 0) platform().close(fresh);
    if (old >= 0) platform().close(old);
    if (directory >= 0) platform().close(directory);
    fresh = old = directory = -1;
  }

  // Removes the private file, when it still holds the file this run made.
  // Closed first: some servers refuse to delete a file that is open.
  void removeFresh() {
    if (fresh >= 0) {
      platform().handleInfo(fresh, freshInfo);  // as it is now, for the look-up below
      platform().close(fresh);
      fresh = -1;
    }
    if (!privateName.empty() && holds(privateName, freshInfo)) {
      platform().remove(directory, privateName);
    }
  }

  // The channel that writes the new file, when a stop comes before the
  // caller closed it: what it holds would go to a file about to be deleted.
  void discardWriteChannel() {
    if (writeChannel == 0) return;
    const detail::Channel* channel = detail::findChannel(writeChannel);
    if (channel != nullptr && channel->infoKnown && channel->info.sameFileAs(freshInfo)) {
      std::unique_ptr<detail::Channel> discarded = detail::releaseChannel(writeChannel);
      platform().close(discarded->handle);
    }
    writeChannel = 0;
  }

  void undo() {
    discardWriteChannel();
    removeFresh();
    closeHandles();
    settled = true;
  }

  // The line that names who holds the old file open for writing.
  std::string writerNote() const {
    const std::vector<ProcessName> writers = platform().writersOf(oldInfo);
    const std::string log = pathOf(name);
    if (writers.empty()) return "Another process has " + log + " open for writing";
    std::string who = "Process " + std::to_string(writers.front().id);
    if (!writers.front().command.empty()) who += " (" + writers.front().command + ")";
    return who + " has " + log + " open for writing";
  }

  // Takes the read lease on the old file, waiting a little for a writer
  // that holds it for an instant. False when one holds it longer.
  bool leaseOld() {
    for (int attempt = 0;; ++attempt) {
      const SystemError error = platform().takeLease(old, Lease::kRead);
      if (error == SystemError::kNone) return true;
      if (error != SystemError::kWouldBlock) {
        leases = false;  // not on this file system, or not for this runner
        return true;
      }
      if (attempt + 1 == kLeaseTries) return false;
      platform().pause(kLeaseWaitMilliseconds);
      if (platform().pendingStop() != 0) return false;
    }
  }

  // Appends to the new file, unchanged, what another process appended to
  // the old one after the caller read it to its end. Only whole plain
  // CR LF lines after a line end are taken over that way, since they read
  // the same whether the copy met them or not; anything else refuses.
  std::optional<ErrorNumber> catchUp() {
    if (!consumed) {
      uint64_t readTo = 0;
      if (platform().offsetOf(old, readTo) != SystemError::kNone) {
        return errors::kPathFileAccessError;
      }
      consumed = readTo;
    }
    FileInfo now;
    if (platform().handleInfo(old, now) != SystemError::kNone) return errors::kPathFileAccessError;
    const uint64_t from = *consumed;
    if (now.size == from) return std::nullopt;
    if (now.size < from || from == 1) return errors::kPermissionDenied;
    std::array<char, 2> lastTwo{};
    size_t got = 0;
    // What was read must end at a line end (or be nothing at all, an empty
    // log), so that the lines after it begin lines of their own.
    if (from >= 2 &&
        (platform().readAt(old, from - 2, lastTwo.data(), 2, got) != SystemError::kNone ||
         got != 2 || lastTwo[0] != detail::kCarriageReturn || lastTwo[1] != detail::kLineFeed)) {
      return errors::kPermissionDenied;
    }
    std::vector<char> block(kCatchUpBlock);
    uint64_t at = from;
    while (at < now.size) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), now.size - at));
      if (platform().readAt(old, at, block.data(), want, got) != SystemError::kNone || got == 0) {
        return errors::kPathFileAccessError;
      }
      const size_t plain = detail::throughLastLineEnd(std::string_view(block.data(), got));
      if (plain == 0 ||
          !detail::verbatimLines(std::string_view(block.data(), plain), 0, detail::kLongestLine)) {
        return errors::kPermissionDenied;
      }
      size_t written = 0;
      for (size_t done = 0; done < plain; done += written) {
        const SystemError error =
            platform().write(fresh, block.data() + done, plain - done, written);
        if (error != SystemError::kNone) {
          return detail::errorFor(detail::Operation::kTransfer, error);
        }
      }
      at += plain;
      consumed = at;
    }
    return std::nullopt;
  }

  // Deletes the old file under `leaf`. A name that holds another file, or
  // none any more, is left as it is; a look-up that fails stops the run
  // as the removal's failure would, since the old file may still be there.
  std::optional<ErrorNumber> removeOld(const std::string& leaf) const {
    FileInfo named;
    SystemError error = platform().fileInfo(directory, leaf, named);
    if (error == SystemError::kNotFound) return std::nullopt;
    if (error == SystemError::kNone) {
      if (!detail::isHeldFile(oldInfo, named)) return std::nullopt;
      error = platform().remove(directory, leaf);
    }
    if (error == SystemError::kNone) return std::nullopt;
    return detail::errorFor(detail::Operation::kDelete, error);
  }

  std::optional<ErrorNumber> syncFresh() {
    const SystemError error = platform().sync(fresh);
    if (error == SystemError::kNone) return std::nullopt;
    return detail::errorFor(detail::Operation::kTransfer, error);
  }
};

namespace {

using State = Replacement::State;

// The refusal of a look-up or an open of the old file.
ErrorNumber openRefusal(SystemError error, const std::string& path) {
  return detail::errorFor(detail::Operation::kOpenForReading, error, path);
}

// Resolves `name`, which must lie in the same directory as the others, to
// its last component.
std::optional<ErrorNumber> resolveLeaf(std::string_view name, detail::ResolvedName& resolved) {
  return detail::tryResolveName(name, detail::Wildcards::kRefused, resolved);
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

  FileInfo named;
  if (SystemError error = platform().fileInfo(s.directory, s.name, named);
      error != SystemError::kNone) {
    s.refusal = openRefusal(error, log.absolute);
    return;
  }
  // A link is not followed: whoever may replace it must not choose what
  // the run rewrites. A directory, a pipe or a device is no log. A
  // read-only file could not be deleted at the end, and a file with a
  // second name would keep its old lines under that one.
  if (!named.isRegular() || detail::isReadOnly(named) || named.links != 1) {
    s.refusal = errors::kPathFileAccessError;
    return;
  }
  if (SystemError error = platform().openForReading(s.directory, s.name, s.old);
      error != SystemError::kNone) {
    s.old = -1;
    s.refusal = openRefusal(error, log.absolute);
    return;
  }
  if (platform().handleInfo(s.old, s.oldInfo) != SystemError::kNone || !s.oldInfo.isRegular() ||
      !s.oldInfo.sameFileAs(named)) {
    s.refusal = errors::kPathFileAccessError;  // the name was given to another file meanwhile
    return;
  }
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

// Lets through the processes that opened the old file for writing while
// the names were exchanged, and takes over what they appended; the new
// file is the log now and is leased for writing, so nobody else writes it
// meanwhile. False when one of them keeps the old file open.
bool takeOverLateWriters(State& s) {
  for (int round = 0; round < kMostLateWriters; ++round) {
    if (platform().leaseHeld(s.old) == Lease::kRead) return true;
    platform().releaseLease(s.old);  // the waiting open goes through, on the old file
    if (!s.leaseOld()) return false;
    if (s.catchUp() || s.syncFresh()) return false;
  }
  return platform().leaseHeld(s.old) == Lease::kRead;
}

// Renames `from` to `to` without replacing anything, as the file system
// allows: in one step; else a second name, checked, then the first one
// removed; else, where it has no hard links either, a plain rename once
// `to` is found free. kExists when `to` is taken; the name is then as it
// was. The file moved must be `file`, else nothing is changed and kOther
// is returned.
SystemError moveWithoutReplacing(const State& s, const std::string& from, const std::string& to,
                                 const FileInfo& file) {
  SystemError error = platform().renameNoReplace(s.directory, from, to);
  if (error != SystemError::kNotSupported) return error;
  error = platform().link(s.directory, from, to);
  if (error == SystemError::kNone) {
    // Both names stand: the new one must hold the file, or it is someone
    // else's doing, and only the new name goes again.
    if (!s.holds(to, file)) {
      platform().remove(s.directory, to);
      return SystemError::kOther;
    }
    // The new name reaches the disk before the old one goes: else a crash
    // could keep the removal and not the link, and the file would have
    // neither name.
    if (const SystemError synced = platform().syncDirectory(s.directory);
        synced != SystemError::kNone && synced != SystemError::kInvalid &&
        synced != SystemError::kNotSupported) {
      platform().remove(s.directory, to);
      return synced;
    }
    error = platform().remove(s.directory, from);
    if (error != SystemError::kNone) platform().remove(s.directory, to);
    return error;
  }
  if (error != SystemError::kNotSupported) return error;
  FileInfo taken;
  error = platform().fileInfo(s.directory, to, taken);
  if (error == SystemError::kNone) return SystemError::kExists;
  if (error != SystemError::kNotFound) return error;
  return platform().renameReplace(s.directory, from, to);
}

// Moves the old file to the backup name, and the new one to the old name,
// where the names cannot be exchanged in one step. Between the two the old
// name is free for a moment. The error that stops it, with the files under
// their names as before, if any; 75 when a move found another file, and
// the note then says where the log is if it cannot be put back.
std::optional<ErrorNumber> fallbackSwap(State& s, std::string& note) {
  SystemError moved = moveWithoutReplacing(s, s.name, s.backup, s.oldInfo);
  if (moved == SystemError::kBusy) {
    // Some servers refuse to rename a file that is open: the old file is
    // read to its end, and is known by its identity from here on.
    platform().close(s.old);
    s.old = -1;
    moved = moveWithoutReplacing(s, s.name, s.backup, s.oldInfo);
  }
  if (moved == SystemError::kExists) return errors::kFileAlreadyExists;
  if (moved == SystemError::kOther) return errors::kPathFileAccessError;
  if (moved != SystemError::kNone) return detail::errorFor(detail::Operation::kRename, moved);
  const auto putBack = [&]() {
    if (moveWithoutReplacing(s, s.backup, s.name, s.oldInfo) != SystemError::kNone) {
      note = "The whole of " + s.pathOf(s.name) + " is in " + s.pathOf(s.backup);
    }
  };
  if (!s.holds(s.backup, s.oldInfo)) {
    putBack();
    return errors::kPathFileAccessError;
  }
  SystemError placed = moveWithoutReplacing(s, s.privateName, s.name, s.freshInfo);
  if (placed == SystemError::kBusy) {
    // Closed, the new file is known by its name: a server that sets the
    // modification time at the close leaves its device, size, owner and
    // group to tell it.
    platform().close(s.fresh);
    s.fresh = -1;
    s.freshLeased = false;
    FileInfo named;
    if (platform().fileInfo(s.directory, s.privateName, named) != SystemError::kNone ||
        !named.isRegular() || named.device != s.freshInfo.device ||
        named.size != s.freshInfo.size || named.owner != s.freshInfo.owner ||
        named.group != s.freshInfo.group) {
      putBack();
      return errors::kPathFileAccessError;
    }
    s.freshInfo = named;
    placed = moveWithoutReplacing(s, s.privateName, s.name, s.freshInfo);
  }
  if (placed != SystemError::kNone) {
    putBack();
    if (placed == SystemError::kExists) return errors::kFileAlreadyExists;
    if (placed == SystemError::kOther) return errors::kPathFileAccessError;
    return detail::errorFor(detail::Operation::kRename, placed);
  }
  return std::nullopt;
}

// Takes back the moves of fallbackSwap after a failure while the old file
// is still under the backup name: the new file goes back to its private
// name and is removed, the old one back to its own. Where that cannot be
// done, the note says where the whole old file is.
void fallbackUnswap(State& s, std::string& note) {
  if (!s.holds(s.backup, s.oldInfo)) return;
  const std::string whole = "The whole of " + s.pathOf(s.name) + " is in " + s.pathOf(s.backup);
  if (moveWithoutReplacing(s, s.name, s.privateName, s.freshInfo) != SystemError::kNone) {
    note = whole;
    return;
  }
  if (moveWithoutReplacing(s, s.backup, s.name, s.oldInfo) != SystemError::kNone) {
    moveWithoutReplacing(s, s.privateName, s.name, s.freshInfo);
    note = whole;
    return;
  }
  s.removeFresh();
  s.syncDirectory();
}

// After the exchange: the old file, now under the private name, takes the
// backup name and is deleted, with the directory synced before and after.
// A failure before it is gone exchanges the names back, so that the old
// file is the log again, unless a process already waits to open the new
// one; where that cannot be done, the note says where the old file is.
std::optional<ErrorNumber> retireOld(State& s, std::string& note) {
  const SystemError renamed = platform().renameNoReplace(s.directory, s.privateName, s.backup);
  const std::string& last = renamed == SystemError::kNone ? s.backup : s.privateName;
  std::optional<ErrorNumber> error = s.syncDirectory();
  if (!error) error = s.removeOld(last);
  if (error) {
    const bool nobodyWaits = !s.freshLeased || platform().leaseHeld(s.fresh) == Lease::kWrite;
    if (nobodyWaits && platform().renameExchange(s.directory, last, s.name) == SystemError::kNone) {
      if (s.holds(last, s.freshInfo)) platform().remove(s.directory, last);
      s.syncDirectory();
    } else if (s.holds(last, s.oldInfo)) {
      note = "The whole of " + s.pathOf(s.name) + " is in " + s.pathOf(last);
    }
    s.closeHandles();
    s.settled = true;
    return error;
  }
  // The old file is gone: whatever happens now, the new one is the log.
  error = s.syncDirectory();
  if (error) {
    s.closeHandles();
    s.settled = true;
  }
  return error;
}

}  // namespace

void Replacement::commit(std::source_location where) {
  State& s = *state_;
  if (s.settled || s.fresh < 0) raise(errors::kIllegalFunctionCall, where);
  const auto refuse = [&](ErrorNumber error, std::string note = {}) {
    s.undo();
    raise(error, std::move(note), where);
  };

  // 1. Nobody may write the old file from here to the exchange; what was
  //    appended while it was read goes to the new one, which then gets the
  //    old one's mode, set-id bits included, and reaches the disk.
  if (s.leases && !s.leaseOld()) {
    if (platform().pendingStop() != 0) {
      s.undo();
      detail::stopIfAsked();
    }
    refuse(errors::kPermissionDenied, s.writerNote());
  }
  if (std::optional<ErrorNumber> error = s.catchUp()) {
    refuse(*error, *error == errors::kPermissionDenied ? s.writerNote() : std::string());
  }
  if (std::optional<ErrorNumber> error = detail::completeTwin(s.old, s.oldInfo, s.fresh)) {
    refuse(*error);
  }
  if (std::optional<ErrorNumber> error = s.syncFresh()) refuse(*error);
  // A process that opened the private file broke its lease: it could
  // write into the log from now on.
  if (s.freshLeased && platform().leaseHeld(s.fresh) != Lease::kWrite) {
    refuse(errors::kPermissionDenied);
  }
  detail::stopIfAsked();  // the last moment a stop leaves everything as it was

  // 2. The exchange. From here on the new file is the log. Both files are
  //    known as they are now, for the checks of the names after it.
  for (auto [handle, info] : {std::pair{s.fresh, &s.freshInfo}, std::pair{s.old, &s.oldInfo}}) {
    if (SystemError error = platform().handleInfo(handle, *info); error != SystemError::kNone) {
      refuse(detail::errorFor(detail::Operation::kTransfer, error));
    }
  }
  const SystemError exchanged = platform().renameExchange(s.directory, s.privateName, s.name);
  std::string note;
  if (exchanged == SystemError::kNone) {
    if (!s.holds(s.name, s.freshInfo) || !s.holds(s.privateName, s.oldInfo)) {
      // Someone moved a name between the checks and the exchange: the
      // exchange is taken back, and nothing else is touched.
      if (platform().renameExchange(s.directory, s.privateName, s.name) != SystemError::kNone) {
        note = "The whole of " + s.pathOf(s.name) + " is in " + s.pathOf(s.privateName);
        s.closeHandles();
        s.settled = true;
        raise(errors::kPathFileAccessError, note, where);
      }
      refuse(errors::kPathFileAccessError);
    }
    if (s.leases && !takeOverLateWriters(s)) {
      // A process opened the old file as the names changed and keeps it
      // open: its lines go there. The exchange is taken back, unless a
      // process already waits to write the new file.
      if ((!s.freshLeased || platform().leaseHeld(s.fresh) == Lease::kWrite) &&
          platform().renameExchange(s.directory, s.privateName, s.name) == SystemError::kNone) {
        refuse(errors::kPermissionDenied, s.writerNote());
      }
      note = s.writerNote() + "\nThe whole of " + s.pathOf(s.name) + " is in " +
             s.pathOf(s.privateName);
      s.closeHandles();
      s.settled = true;
      raise(errors::kPermissionDenied, note, where);
    }
    if (std::optional<ErrorNumber> error = retireOld(s, note)) raise(*error, note, where);
  } else if (exchanged == SystemError::kNotSupported) {
    if (std::optional<ErrorNumber> error = fallbackSwap(s, note)) {
      if (!note.empty()) {
        s.closeHandles();
        s.settled = true;
        raise(*error, note, where);
      }
      refuse(*error);
    }
    // As after an exchange, a process that opened the old log just before
    // it was moved has its lines taken over before it goes.
    if (s.leases && s.old >= 0 && !takeOverLateWriters(s)) {
      note = s.writerNote() + "\nThe whole of " + s.pathOf(s.name) + " is in " + s.pathOf(s.backup);
      s.closeHandles();
      s.settled = true;
      raise(errors::kPermissionDenied, note, where);
    }
    std::optional<ErrorNumber> error = s.syncDirectory();
    if (error) {
      // The moves may not have reached the disk, and moving names again
      // before they have could lose the old file in a crash: both files
      // stay, and the note says where the whole old one is.
      if (s.holds(s.backup, s.oldInfo)) {
        note = "The whole of " + s.pathOf(s.name) + " is in " + s.pathOf(s.backup);
      }
      s.closeHandles();
      s.settled = true;
      raise(*error, note, where);
    }
    if ((error = s.removeOld(s.backup))) {
      // The moves are durable and the old file is still there: it becomes
      // the log again.
      fallbackUnswap(s, note);
      s.closeHandles();
      s.settled = true;
      raise(*error, note, where);
    }
    // The old file is gone: whatever happens now, the new one is the log.
    if ((error = s.syncDirectory())) {
      s.closeHandles();
      s.settled = true;
      raise(*error, where);
    }
  } else {
    refuse(detail::errorFor(detail::Operation::kRename, exchanged, s.pathOf(s.name)));
  }
  // The lease on the new file ends with its handle: a process that waited
  // to open the log opens the complete one.
  s.closeHandles();
  s.settled = true;
}

}  // namespace runtime::files
