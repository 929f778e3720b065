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
  // Whether another process may have lines in it, or be about to write
  // some, so that deleting it could lose them: a writer waits (above), or
  // it holds more than the run wrote (one was let in while the lease was
  // let go, and has closed it since). Where its size cannot be had, it may.
  // The one test of whether the run may still delete it once it was the
  // log.
  [[nodiscard]] bool reachedByOthers() const;
  // Lets the next open through at once, the lease let go as it breaks.
  void watch();
  // Lets the lease go now, while the run still takes lines over into it:
  // a process that opens it from now on writes beside the run.
  void share();
  // Whether it was let go that way: other processes' lines may already be
  // in it, after what the run took over so far.
  [[nodiscard]] bool shared() const { return shared_; }
  // Takes the write lease back after share(), which the system grants only
  // while no other process has the file open: nobody has written it then,
  // and nobody can until it is let go again. False when refused.
  [[nodiscard]] bool reclaim();

 private:
  OwnedHandle handle_;
  FileInfo info_;
  std::string name_;     // its private name, once it has one (empty while unnamed)
  bool leased_ = false;  // a write lease holds off every other open
  bool shared_ = false;  // the lease was let go before the take-over ended
  uint64_t ours_ = 0;
};

}  // namespace runtime::files::detail
