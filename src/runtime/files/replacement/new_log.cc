#include "new_log.h"

namespace runtime::files::detail {

SystemError NewLog::createUnnamed(int directory) {
  return handle_.open([&](int& handle) { return fileSystem().createUnnamed(directory, handle); });
}

SystemError NewLog::createNamed(int directory, const std::string& name) {
  const SystemError error = handle_.open(
      [&](int& handle) { return fileSystem().createExclusive(directory, name, handle); });
  if (error == SystemError::kNone) name_ = name;
  return error;
}

SystemError NewLog::link(int directory, const std::string& name) {
  const SystemError error = fileSystem().linkUnnamed(handle_.get(), directory, name);
  if (error == SystemError::kNone) name_ = name;
  return error;
}

void NewLog::close() {
  handle_.reset();
  leased_ = false;
}

void NewLog::closeDescribed() {
  if (!handle_.isOpen()) return;
  // As it is now, for a look-up by its identity; else as it was last
  // described.
  if (FileInfo now; fileSystem().handleInfo(handle_.get(), now) == SystemError::kNone) info_ = now;
  close();
}

bool NewLog::lease() {
  leased_ = fileSystem().takeLease(handle_.get(), Lease::kWrite) == SystemError::kNone;
  return leased_;
}

bool NewLog::writerWaits() const {
  return leased_ && handle_.isOpen() && fileSystem().leaseHeld(handle_.get()) == Lease::kNone;
}

bool NewLog::openBrokeLease() const {
  return leased_ && handle_.isOpen() && fileSystem().leaseHeld(handle_.get()) != Lease::kWrite;
}

bool NewLog::reachedByOthers() const {
  if (writerWaits()) return true;
  FileInfo now;
  return handle_.isOpen() &&
         (fileSystem().handleInfo(handle_.get(), now) != SystemError::kNone || now.size > ours_);
}

void NewLog::share() {
  // Still counted as leased: with the lease gone, writerWaits() and
  // openBrokeLease() answer that a process may be in it, as they must.
  if (!leased_ || !handle_.isOpen()) return;
  fileSystem().releaseLease(handle_.get());
  shared_ = true;
}

bool NewLog::reclaim() {
  if (!shared_ || fileSystem().takeLease(handle_.get(), Lease::kWrite) != SystemError::kNone) {
    return false;
  }
  shared_ = false;
  return true;
}

void NewLog::watch() {
  if (leased_) (void)fileSystem().watchLease(handle_.get());  // else held to the end
}

}  // namespace runtime::files::detail
