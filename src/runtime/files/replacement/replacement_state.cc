#include "replacement_state.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "file_identity.h"
#include "runtime/errors/shown_text.h"
#include "runtime/files/channels/channel_table.h"
#include "runtime/files/names/error_mapping.h"
#include "runtime/platform/clock.h"
#include "runtime/platform/processes.h"

namespace runtime::files {

using namespace detail;

namespace {

// How long another process may hold the old file open for writing before
// the run gives up: a writer that opens the log for every line holds it
// for microseconds.
// The waits between tries grow from 1 ms to 10: a writer that holds the
// file for an instant is found gone at once, and nobody waits on the run
// meanwhile longer than that.
constexpr int kLeaseTries = 100;
constexpr int kBriefLeaseTries = 10;
constexpr int kLeaseWaitMilliseconds = 10;

}  // namespace

namespace detail {

LeaseResult OldLog::lease(bool brief) {
  const int tries = brief ? kBriefLeaseTries : kLeaseTries;
  for (int attempt = 0;; ++attempt) {
    const SystemError error = fileSystem().takeLease(handle.get(), Lease::kRead);
    if (error == SystemError::kNone) {
      leases = true;
      return LeaseResult::kHeld;
    }
    if (error == SystemError::kWouldBlock) {
      if (attempt + 1 == tries) return LeaseResult::kWriter;
      clock().pause(std::min(attempt + 1, kLeaseWaitMilliseconds));
      if (processes().pendingStop() != 0) return LeaseResult::kStopped;
      continue;
    }
    // Only the first lease may find that there are none here: the file
    // system has none, or the run neither owns the file nor may lease it.
    // Any other failure, and any failure once one was granted, leaves the
    // run unable to tell whether another process writes the file.
    if (!leases && (error == SystemError::kNotSupported || error == SystemError::kInvalid ||
                    error == SystemError::kAccessDenied)) {
      return LeaseResult::kNotApplicable;
    }
    return LeaseResult::kFailed;
  }
}

void OldLog::watch() {
  // Without the watch a writer's open would wait for the system's whole
  // break time: the lease goes now, and the commit checks the old file as
  // after a break.
  if (fileSystem().watchLease(handle.get()) != SystemError::kNone) {
    fileSystem().releaseLease(handle.get());
    broken = true;
  }
}

bool OldLog::wasBroken() {
  broken = fileSystem().leaseBroken(handle.get()) || broken;
  return broken;
}

bool NewLog::writerWaits() const {
  return leased && handle.isOpen() && fileSystem().leaseHeld(handle.get()) == Lease::kNone;
}

}  // namespace detail

std::string detail::ReplacementState::pathOf(const std::string& leaf) const {
  std::string path;
  if (fileSystem().directoryPath(directory.get(), path) != SystemError::kNone) path = directoryName;
  if (leaf.empty()) return path;
  if (path.empty() || path.back() != '/') path += '/';
  return path + leaf;
}

std::string detail::ReplacementState::shownPathOf(const std::string& leaf) const {
  return shownText(pathOf(leaf));
}

bool detail::ReplacementState::holds(const std::string& leaf, const FileInfo& file) const {
  FileInfo named;
  return fileSystem().fileInfo(directory.get(), leaf, named) == SystemError::kNone &&
         detail::isHeldFile(file, named);
}

[[nodiscard]] std::optional<ErrorNumber> detail::ReplacementState::learnConsumed(uint64_t& read) {
  if (!consumed) {
    uint64_t readTo = 0;
    if (fileSystem().offsetOf(old.handle.get(), readTo) != SystemError::kNone) {
      return errors::kPathFileAccessError;
    }
    consumed = readTo;
  }
  read = consumed.value_or(0);
  return std::nullopt;
}

SystemError detail::ReplacementState::syncNames() const {
  const SystemError error = fileSystem().syncDirectory(directory.get());
  return error == SystemError::kInvalid || error == SystemError::kNotSupported ? SystemError::kNone
                                                                               : error;
}

[[nodiscard]] std::optional<ErrorNumber> detail::ReplacementState::syncDirectory() const {
  const SystemError error = syncNames();
  if (error == SystemError::kNone) return std::nullopt;
  return detail::errorFor(detail::Operation::kTransfer, error);
}

std::string detail::ReplacementState::wholeOldIn(const std::string& leaf) const {
  return "The whole of " + shownPathOf(name) + " is in " + shownPathOf(leaf);
}

std::string detail::ReplacementState::unsyncedNote() const {
  return "The names in " + shownPathOf({}) +
         " are as the directory shows them now; after a crash they may be as before the run";
}

std::string detail::ReplacementState::trimStands() const {
  return "The trimmed log is in " + shownPathOf(name) + "; the old one is gone";
}

void detail::ReplacementState::closeHandles() {
  // The channel that read the old file shares its lease, and may stay open
  // until the run's report is done: the lease goes now, so that no writer
  // waits for the report.
  if (old.leases && old.handle.isOpen()) fileSystem().releaseLease(old.handle.get());
  fresh.handle.reset();
  old.handle.reset();
  directory.reset();
}

void detail::ReplacementState::removeFresh() {
  if (fresh.handle.isOpen()) {
    // As it is now, for the look-up below; else as it was last described.
    if (FileInfo now; fileSystem().handleInfo(fresh.handle.get(), now) == SystemError::kNone) {
      fresh.info = now;
    }
    fresh.handle.reset();
  }
  // A removal that fails leaves the private file beside a log that is
  // whole under its name; the next run passes over its name.
  if (!fresh.name.empty() && holds(fresh.name, fresh.info)) {
    (void)fileSystem().remove(directory.get(), fresh.name);
  }
}

void detail::ReplacementState::discardWriteChannel() {
  if (writeChannel == 0) return;
  const detail::Channel* channel = detail::findChannel(writeChannel);
  if (channel != nullptr && channel->infoKnown && channel->info.sameFileAs(fresh.info)) {
    std::unique_ptr<detail::Channel> discarded = detail::releaseChannel(writeChannel);
    (void)fileSystem().close(discarded->handle);  // its file is about to go
  }
  writeChannel = 0;
}

void detail::ReplacementState::undo() {
  discardWriteChannel();
  removeFresh();
  closeHandles();
  settled = true;
}

std::string detail::ReplacementState::writerNote() const {
  const std::vector<ProcessName> writers = processes().writersOf(old.info);
  const std::string log = shownPathOf(name);
  if (writers.empty()) return "Another process has " + log + " open for writing";
  std::string who = "Process " + std::to_string(writers.front().id);
  if (!writers.front().command.empty()) who += " (" + shownText(writers.front().command) + ")";
  return who + " has " + log + " open for writing";
}

[[nodiscard]] std::optional<Failure> detail::ReplacementState::leaseRefusal(
    LeaseResult result) const {
  switch (result) {
    case LeaseResult::kHeld:
    case LeaseResult::kNotApplicable: return std::nullopt;
    case LeaseResult::kWriter: return Failure{errors::kPermissionDenied, writerNote()};
    case LeaseResult::kStopped: return std::nullopt;  // carried out by the caller
    case LeaseResult::kFailed:
      return Failure{errors::kPermissionDenied,
                     "The system refused a lease on " + shownPathOf(name) +
                         ", so the run cannot tell whether it is being written"};
  }
  return Failure{errors::kPermissionDenied};
}

[[nodiscard]] std::optional<ErrorNumber> detail::ReplacementState::removeOld(
    const std::string& leaf) const {
  FileInfo named;
  SystemError error = fileSystem().fileInfo(directory.get(), leaf, named);
  bool removed = false;
  if (error == SystemError::kNone) {
    if (!detail::isHeldFile(old.info, named)) return std::nullopt;
    error = fileSystem().remove(directory.get(), leaf);
    removed = error == SystemError::kNone;
  } else if (error == SystemError::kNotFound) {
    error = SystemError::kNone;  // gone already, if its handle agrees
  }
  if (error != SystemError::kNone) return detail::errorFor(detail::Operation::kDelete, error);
  // The old file is gone when it has no name left, whatever a look-up of
  // one name says: a file system may answer that a name is free when it
  // is not. After a removal the system confirmed, a handle that cannot be
  // described takes nothing back.
  if (old.handle.isOpen()) {
    FileInfo now;
    const SystemError described = fileSystem().handleInfo(old.handle.get(), now);
    if (described != SystemError::kNone && !removed) {
      return detail::errorFor(detail::Operation::kDelete, described);
    }
    if (described == SystemError::kNone && now.links != 0) return errors::kPathFileAccessError;
  }
  return std::nullopt;
}

[[nodiscard]] std::optional<ErrorNumber> detail::ReplacementState::syncFresh() {
  const SystemError error = fileSystem().sync(fresh.handle.get());
  if (error == SystemError::kNone) return std::nullopt;
  return detail::errorFor(detail::Operation::kTransfer, error);
}

std::string detail::joined(const std::string& first, const std::string& second) {
  if (first.empty()) return second;
  if (second.empty()) return first;
  return first + "\n" + second;
}

}  // namespace runtime::files
