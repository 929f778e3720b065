// A handle on an open file or directory that closes itself: it has one
// owner at a time, and closing it is the owner's business alone.
#pragma once

#include <utility>

#include "runtime/platform/file_system.h"

namespace runtime::files::detail {

class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(int handle) : handle_(handle) {}
  ~OwnedHandle() { reset(); }
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;

  [[nodiscard]] int get() const { return handle_; }
  [[nodiscard]] bool isOpen() const { return handle_ >= 0; }

  // Closes the handle, if open. What the close reports is dropped: the
  // files reached through it were synced where that mattered, and the
  // system releases the handle either way.
  void reset() {
    if (handle_ >= 0) (void)fileSystem().close(std::exchange(handle_, -1));
  }

  // Opens through `call`, which is given the number to set and returns
  // the system's error; the handle holds the new one only on success.
  template <typename Call>
  [[nodiscard]] SystemError open(Call call) {
    reset();
    int handle = -1;
    const SystemError error = call(handle);
    if (error == SystemError::kNone) handle_ = handle;
    return error;
  }

 private:
  int handle_ = -1;
};

}  // namespace runtime::files::detail
