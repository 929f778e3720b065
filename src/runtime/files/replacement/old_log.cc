#include "old_log.h"

#include <algorithm>

#include "file_identity.h"
#include "runtime/files/names/error_mapping.h"
#include "runtime/platform/clock.h"
#include "runtime/platform/processes.h"

namespace runtime::files::detail {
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

SystemError OldLog::open(int directory, const std::string& name) {
  return handle_.open(
      [&](int& handle) { return fileSystem().openForReading(directory, name, handle); });
}

void OldLog::endLease() {
  if (leases_ && handle_.isOpen()) fileSystem().releaseLease(handle_.get());
}

LeaseResult OldLog::lease(bool brief) {
  const int tries = brief ? kBriefLeaseTries : kLeaseTries;
  for (int attempt = 0;; ++attempt) {
    const SystemError error = tryLease();
    if (error == SystemError::kNone) {
      leases_ = true;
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
    if (!leases_ && (error == SystemError::kNotSupported || error == SystemError::kInvalid ||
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
  if (fileSystem().watchLease(handle_.get()) != SystemError::kNone) {
    fileSystem().releaseLease(handle_.get());
    broken_ = true;
  }
}

bool OldLog::wasBroken() {
  broken_ = fileSystem().leaseBroken(handle_.get()) || broken_;
  return broken_;
}

std::optional<ErrorNumber> OldLog::removeUnder(int directory, const std::string& leaf) const {
  FileInfo named;
  SystemError error = fileSystem().fileInfo(directory, leaf, named);
  bool removed = false;
  if (error == SystemError::kNone) {
    // Another file under the name is not removed: the old one is gone
    // only if its handle says so below.
    if (isHeldFile(info_, named)) {
      error = fileSystem().remove(directory, leaf);
      removed = error == SystemError::kNone;
    }
  } else if (error == SystemError::kNotFound) {
    error = SystemError::kNone;  // gone already, if its handle agrees
  }
  if (error != SystemError::kNone) return errorFor(Operation::kDelete, error);
  // The old file is gone when it has no name left, whatever a look-up of
  // one name says: a file system may answer that a name is free when it
  // is not. After a removal the system confirmed, a handle that cannot be
  // described takes nothing back.
  if (handle_.isOpen()) {
    FileInfo now;
    const SystemError described = fileSystem().handleInfo(handle_.get(), now);
    if (described != SystemError::kNone && !removed) {
      return errorFor(Operation::kDelete, described);
    }
    if (described == SystemError::kNone && now.links != 0) return errors::kPathFileAccessError;
  }
  return std::nullopt;
}

}  // namespace runtime::files::detail
