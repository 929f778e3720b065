/*
 * Carries out the steps a file replacement shares, from the lease on the old file to the removal
 * of names, on state that holds one directory handle and two file handles. Names are looked up
 * through the directory handle, so that handle has to outlast the removals. Before a name is
 * deleted, it is checked to still hold the expected file, by comparing the file's recorded
 * information with what the name shows now. System errors become run-time errors where a caller
 * has to raise them.
 */
#include "replacement_state.h"

#include <memory>
#include <string>
#include <vector>

#include "channel_table.h"
#include "error_mapping.h"
#include "file_identity.h"
#include "runtime/errors/shown_text.h"

namespace runtime::files {

using namespace detail;

namespace {

// How long another process may hold the old file open for writing before
// the run gives up: a writer that opens the log for every line holds it
// for microseconds.
constexpr int kLeaseTries = 100;
constexpr int kLeaseWaitMilliseconds = 10;

}  // namespace

std::string Replacement::State::pathOf(const std::string& leaf) const {
  std::string path;
  // Testing for an empty path first keeps back() off an empty string; a root directory "/" gets no
  // second slash, so leaf "a" gives "/a".
  if (platform().directoryPath(directory, path) != SystemError::kNone) path = directoryName;
  if (path.empty() || path.back() != '/') path += '/';
  return path + leaf;
}

bool Replacement::State::holds(const std::string& leaf, const FileInfo& file) const {
  FileInfo named;
  return platform().fileInfo(directory, leaf, named) == SystemError::kNone &&
         detail::isHeldFile(file, named);
}

SystemError Replacement::State::syncNames() const {
  const SystemError error = platform().syncDirectory(directory);
  return error == SystemError::kInvalid || error == SystemError::kNotSupported ? SystemError::kNone
                                                                               : error;
}

std::optional<ErrorNumber> Replacement::State::syncDirectory() const {
  const SystemError error = syncNames();
  if (error == SystemError::kNone) return std::nullopt;
  return detail::errorFor(detail::Operation::kTransfer, error);
}

std::string Replacement::State::wholeOldIn(const std::string& leaf) const {
  return "The whole of " + shownText(pathOf(name)) + " is in " + shownText(pathOf(leaf));
}

void Replacement::State::closeHandles() {
  if (fresh >= 0) platform().close(fresh);
  if (old >= 0) platform().close(old);
  if (directory >= 0) platform().close(directory);
  fresh = old = directory = -1;
}

void Replacement::State::removeFresh() {
  if (fresh >= 0) {
    // The refresh needs the open handle, so it comes before the close.
    platform().handleInfo(fresh, freshInfo);  // as it is now, for the look-up below
    platform().close(fresh);
    fresh = -1;
  }
  if (!privateName.empty() && holds(privateName, freshInfo)) {
    platform().remove(directory, privateName);
  }
}

void Replacement::State::discardWriteChannel() {
  if (writeChannel == 0) return;
  const detail::Channel* channel = detail::findChannel(writeChannel);
  // The number alone is not enough: the channel is released only if its recorded information
  // matches the new file, so one that now serves another file stays open.
  if (channel != nullptr && channel->infoKnown && channel->info.sameFileAs(freshInfo)) {
    std::unique_ptr<detail::Channel> discarded = detail::releaseChannel(writeChannel);
    platform().close(discarded->handle);
  }
  writeChannel = 0;
}

// The order matters: the channel is matched against freshInfo first, and removeFresh needs the
// directory handle that closeHandles gives up.
void Replacement::State::undo() {
  discardWriteChannel();
  removeFresh();
  closeHandles();
  settled = true;
}

std::string Replacement::State::writerNote() const {
  const std::vector<ProcessName> writers = platform().writersOf(oldInfo);
  const std::string log = shownText(pathOf(name));
  // The writer may have gone by the time the table is read, so the note must also work without a
  // process; of several, only the first is named.
  if (writers.empty()) return "Another process has " + log + " open for writing";
  std::string who = "Process " + std::to_string(writers.front().id);
  if (!writers.front().command.empty()) who += " (" + shownText(writers.front().command) + ")";
  return who + " has " + log + " open for writing";
}

bool Replacement::State::writerAtFresh() const {
  // Without freshLeased, kNone could simply mean that no lease was ever taken.
  return freshLeased && platform().leaseHeld(fresh) == Lease::kNone;
}

bool Replacement::State::leaseOld() {
  for (int attempt = 0;; ++attempt) {
    const SystemError error = platform().takeLease(old, Lease::kRead);
    if (error == SystemError::kNone) return true;
    if (error != SystemError::kWouldBlock) {
      // True here means "go on", not "leased": callers have to look at `leases` to tell the two
      // apart.
      leases = false;  // not on this file system, or not for this runner
      return true;
    }
    // The last try does not pause, so 100 tries wait 99 times 10 ms, about a second.
    if (attempt + 1 == kLeaseTries) return false;
    platform().pause(kLeaseWaitMilliseconds);
    // A pending stop also gives false, so false does not prove that a writer outlasted the wait.
    if (platform().pendingStop() != 0) return false;
  }
}

std::optional<ErrorNumber> Replacement::State::removeOld(const std::string& leaf) const {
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

std::optional<ErrorNumber> Replacement::State::syncFresh() {
  const SystemError error = platform().sync(fresh);
  if (error == SystemError::kNone) return std::nullopt;
  return detail::errorFor(detail::Operation::kTransfer, error);
}

}  // namespace runtime::files
