// A small file system of the test's own, mounted on a fresh directory for
// the life of the object: a tmpfs, or an ext4 image on a loop device. Root
// only; where it cannot be made, `why` says so and the test skips.
#pragma once

#include <memory>
#include <string>

#include "support/temp_dir.h"

namespace testing_support {

enum class ScratchKind { kTmpfs, kExt4 };

const char* nameOf(ScratchKind kind);

class ScratchMount {
 public:
  explicit ScratchMount(ScratchKind kind);
  // Unmounts it; the loop device of an image goes with it.
  ~ScratchMount();
  ScratchMount(const ScratchMount&) = delete;
  ScratchMount& operator=(const ScratchMount&) = delete;

  [[nodiscard]] bool mounted() const { return mounted_; }
  [[nodiscard]] const std::string& why() const { return why_; }
  [[nodiscard]] const std::string& path() const { return mountPoint_.path(); }
  [[nodiscard]] std::string file(const std::string& name) const { return mountPoint_.file(name); }

 private:
  TempDir image_{false, "/var/tmp"};  // where an ext4 image lies
  TempDir mountPoint_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace testing_support
