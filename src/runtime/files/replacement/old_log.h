// The file being replaced, as checked and opened: its handle, what the
// system said of it, and the read lease that shows whether another process
// writes it. Every lease call on it is made here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "owned_handle.h"
#include "runtime/errors/runtime_error.h"
#include "runtime/platform/file_system.h"

namespace runtime::files::detail {

// What asking for a lease came to.
enum class LeaseResult : uint8_t {
  kHeld,           // granted: nobody else has the file open as the lease excludes
  kNotApplicable,  // the file system, or this runner, has no leases: the run goes on without
  kWriter,         // another process keeps the file open for writing
  kStopped,        // a stop signal came while the run waited for a writer to go
  kFailed,         // the lease call failed: the run cannot tell, and refuses
};

class OldLog {
 public:
  // Opens `name` in `directory` for reading, without following a link.
  [[nodiscard]] SystemError open(int directory, const std::string& name);
  // Closes the handle.
  void close() { handle_.reset(); }
  // Lets the lease go for good where one applies: the channel that read the
  // file shares it, and may stay open until the run's report is done.
  void endLease();

  // For reads and checks through it; never for its lease.
  [[nodiscard]] int handle() const { return handle_.get(); }
  [[nodiscard]] bool isOpen() const { return handle_.isOpen(); }
  [[nodiscard]] const FileInfo& info() const { return info_; }
  // Describes the file again as the handle shows it now.
  [[nodiscard]] SystemError describe() { return fileSystem().handleInfo(handle_.get(), info_); }
  // Where the handle's offset stands. The channel that reads the file
  // shares it (a duplicate of this handle): once that channel is done, it
  // is how far the lines were read.
  [[nodiscard]] SystemError readTo(uint64_t& offset) const {
    return fileSystem().offsetOf(handle_.get(), offset);
  }

  // Whether leases apply to it: one was granted once, or a writer is to be
  // asked to reopen it.
  [[nodiscard]] bool leasesApply() const { return leases_; }
  // Whether another process may have written it since it was checked: a
  // lease held on it was broken, or a writer held it.
  [[nodiscard]] bool mayHaveChanged() const { return broken_; }

  // Takes the read lease, waiting a little for a writer that holds the
  // file for an instant: a second, or a tenth of one (`brief`) where a
  // writer that holds it longer is to be asked to reopen the log anyway.
  [[nodiscard]] LeaseResult lease(bool brief = false);
  // One try for the read lease: granted only when no process holds the
  // file open for writing. kWouldBlock while one does.
  [[nodiscard]] SystemError tryLease() {
    return fileSystem().takeLease(handle_.get(), Lease::kRead);
  }
  // Whether the read lease is held now, not broken by another's open.
  [[nodiscard]] bool leaseHeld() const {
    return fileSystem().leaseHeld(handle_.get()) == Lease::kRead;
  }
  // Lets the lease go, so that a process whose open waits on it goes
  // through.
  void letOpenThrough() { fileSystem().releaseLease(handle_.get()); }
  // A writer holds it, and is to be asked to reopen the log: leases apply,
  // and the copy is checked as after a break.
  void expectWriter() { leases_ = broken_ = true; }
  // Holds the read lease from now on where leases apply: the system tells
  // of another's open, the lease is let go at once so that the opener is
  // not held, and the break is remembered.
  void watch();
  // Whether a lease held on it was broken since it was taken; ends the
  // watch.
  [[nodiscard]] bool wasBroken();

  // Deletes it under `leaf` in `directory`, and confirms through its handle
  // that it has no name left. A name that holds another file, or none any
  // more, is left as it is.
  [[nodiscard]] std::optional<ErrorNumber> removeUnder(int directory,
                                                       const std::string& leaf) const;

 private:
  OwnedHandle handle_;
  FileInfo info_;
  bool leases_ = false;  // leases apply to it: one was granted once
  bool broken_ = false;  // a lease held on it was broken by another's open
};

}  // namespace runtime::files::detail
