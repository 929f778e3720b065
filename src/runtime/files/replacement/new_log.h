// The file that replaces the old one: its handle, its identity, the name it
// has once it has one, and the write lease that holds every other open off
// until it is the log. Every lease call on it is made here.
#pragma once

#include <cstdint>
#include <string>

#include "owned_handle.h"
#include "runtime/platform/file_system.h"

namespace runtime::files::detail {

class NewLog {
 public:
  // Creates it in `directory` without a name, where the file system can.
  [[nodiscard]] SystemError createUnnamed(int directory);
  // Creates it exclusively under `name`, which it then has.
  [[nodiscard]] SystemError createNamed(int directory, const std::string& name);
  // Gives it, made without a name, the name `name`.
  [[nodiscard]] SystemError link(int directory, const std::string& name);
  // It is under `name` now: the run moved it there.
  void movedTo(std::string name) { name_ = std::move(name); }
  // It has no name of the run's any more (one it was to get failed).
  void forgetName() { name_.clear(); }

  // Closes the handle, which ends the lease.
  void close();
  // The same, the file first described as it is now where the system can,
  // so that it is known by its identity as it was last.
  void closeDescribed();
  // Closed, it was found under its name as `named`: known by that from now on.
  void knownAs(const FileInfo& named) { info_ = named; }

  [[nodiscard]] int handle() const { return handle_.get(); }
  [[nodiscard]] bool isOpen() const { return handle_.isOpen(); }
  [[nodiscard]] const FileInfo& info() const { return info_; }
  [[nodiscard]] SystemError describe() { return fileSystem().handleInfo(handle_.get(), info_); }
  [[nodiscard]] const std::string& name() const { return name_; }

  // The bytes this run wrote to it: all of it once it is complete, and
  // what is taken over after that.
  [[nodiscard]] uint64_t ours() const { return ours_; }
  void complete() { ours_ = info_.size; }
  void tookOver(uint64_t bytes) { ours_ += bytes; }

  // Takes the write lease, which holds off every other open; false when
  // the system refuses it.
  [[nodiscard]] bool lease();
  [[nodiscard]] bool leased() const { return leased_; }
  // Whether a process opened it for writing, or waits to: its open broke
  // the write lease. A reader's open only downgrades the lease (it cannot
  // write, so it is let be), as does the end of the system's wait for a
  // reader.
  [[nodiscard]] bool writerWaits() const;
  // Whether an open broke the write lease at all, so that a process may
  // have been let in.
  [[nodiscard]] bool openBrokeLease() const;
  // Lets the next open through at once, the lease let go as it breaks.
  void watch();

 private:
  OwnedHandle handle_;
  FileInfo info_;
  std::string name_;     // its private name, once it has one (empty while unnamed)
  bool leased_ = false;  // a write lease holds off every other open
  uint64_t ours_ = 0;
};

}  // namespace runtime::files::detail
