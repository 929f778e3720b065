/*
 * Carries out the small steps on an open replacement that its larger operations share: naming
 * files for messages, checking what a name holds, making changes durable, leasing the old file and
 * tearing everything down. Names are looked up and removed through the held directory handle, and
 * paths are built only as text for notes and channels. Failures come back as values, so that the
 * caller decides whether to undo or to raise. Teardown has an order: the private file is removed
 * while the directory handle is still open, and the handles are closed after that.
 */
#include "replacement_state.h"

#include <string>
#include <vector>

#include "file_identity.h"
#include "runtime/errors/shown_text.h"
#include "runtime/files/names/error_mapping.h"
#include "runtime/platform/processes.h"
#include "runtime/platform/stop_check.h"

namespace runtime::files::detail {

std::string ReplacementState::freshName() const {
  // A new file made without a name still needs one for its channel and messages, so the name of
  // attempt 0 stands in; no such entry need exist in the directory.
  return fresh.name().empty() ? privateName(0) : fresh.name();
}

std::string ReplacementState::pathOf(const std::string& leaf) const {
  std::string path;
  // The system is asked for the path behind the handle, so a directory renamed during the run is
  // shown under its present name.
  if (fileSystem().directoryPath(directory.get(), path) != SystemError::kNone) path = directoryName;
  if (leaf.empty()) return path;
  // The root already ends in a slash: "/" and "log" give "/log", not "//log".
  if (path.empty() || path.back() != '/') path += '/';
  return path + leaf;
}

std::string ReplacementState::shownPathOf(const std::string& leaf) const {
  return shownText(pathOf(leaf));
}

bool ReplacementState::holds(const std::string& leaf, const FileInfo& file) const {
  FileInfo named;
  // A failed look-up counts as not holding the file, so removeFresh() deletes nothing it could not
  // identify.
  return fileSystem().fileInfo(directory.get(), leaf, named) == SystemError::kNone &&
         isHeldFile(file, named);
}

SystemError ReplacementState::syncNames() const {
  const SystemError error = fileSystem().syncDirectory(directory.get());
  return error == SystemError::kInvalid || error == SystemError::kNotSupported ? SystemError::kNone
                                                                               : error;
}

std::optional<ErrorNumber> ReplacementState::syncDirectory() const {
  const SystemError error = syncNames();
  if (error == SystemError::kNone) return std::nullopt;
  return errorFor(Operation::kTransfer, error);
}

std::optional<ErrorNumber> ReplacementState::syncFresh() {
  const SystemError error = fileSystem().sync(fresh.handle());
  if (error == SystemError::kNone) return std::nullopt;
  return errorFor(Operation::kTransfer, error);
}

std::string ReplacementState::wholeOldIn(const std::string& leaf) const {
  return "The whole of " + shownPathOf(name) + " is in " + shownPathOf(leaf);
}

std::string ReplacementState::unsyncedNote() const {
  return "The names in " + shownPathOf({}) +
         " are as the directory shows them now; after a crash they may be as before the run";
}

std::string ReplacementState::trimStands() const {
  return "The trimmed log is in " + shownPathOf(name) + "; the old one is gone";
}

std::string ReplacementState::writersNote(const std::string& ending, size_t most) const {
  const std::vector<ProcessName> writers = processes().writersOf(old.info());
  const std::string log = shownPathOf(name);
  const std::string done = ending.empty() ? std::string() : " and " + ending;
  // The lease can reveal a writer that the process list does not name; the note then does without
  // a number.
  if (writers.empty()) return "Another process has " + log + " open for writing" + done;
  std::string note;
  // With three writers and `most` at 1, only the first gets a line.
  for (size_t i = 0; i < writers.size() && i < most; ++i) {
    if (!note.empty()) note += "\n";
    note += "Process " + std::to_string(writers[i].id);
    if (!writers[i].command.empty()) note += " (" + shownText(writers[i].command) + ")";
    note.append(" has ").append(log).append(" open for writing").append(done);
  }
  return note;
}

std::optional<Failure> ReplacementState::leaseOld(LeaseResult& granted) {
  const bool askWriters = reopen.way != WriterReopen::Way::kRefuse;
  granted = old.lease(askWriters);
  switch (granted) {
    case LeaseResult::kHeld:
    case LeaseResult::kNotApplicable: return std::nullopt;
    case LeaseResult::kStopped:
      // If this returns, the break leads to the refusal below, so a stopped wait never passes for
      // a lease.
      stopIfAsked();  // a stop point: nothing has changed yet
      break;
    case LeaseResult::kWriter:
      if (!askWriters) return Failure{errors::kPermissionDenied, writersNote()};
      // It is asked to reopen the log after the exchange; until then its
      // lines are taken over as they come, and the copy checked whole.
      old.expectWriter();
      return std::nullopt;
    case LeaseResult::kFailed: break;
  }
  return Failure{errors::kPermissionDenied, leaseRefused(name)};
}

std::string ReplacementState::leaseRefused(const std::string& leaf) const {
  return "The system refused a lease on " + shownPathOf(leaf) +
         ", so the run cannot tell whether it is being written";
}

void ReplacementState::closeHandles() {
  // The lease is ended while the old file's handle is still open.
  old.endLease();
  fresh.close();
  old.close();
  directory.reset();
}

void ReplacementState::removeFresh() {
  fresh.closeDescribed();
  // A removal that fails leaves the private file beside a log that is
  // whole under its name; the next run passes over its name.
  if (!fresh.name().empty() && holds(fresh.name(), fresh.info())) {
    (void)fileSystem().remove(directory.get(), fresh.name());
  }
}

std::string joined(const std::string& first, const std::string& second) {
  // An empty side adds no line break, so a loop can start from an empty note.
  if (first.empty()) return second;
  if (second.empty()) return first;
  return first + "\n" + second;
}

}  // namespace runtime::files::detail
