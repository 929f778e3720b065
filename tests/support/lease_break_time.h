// The system's limit on how long an open waits for a lease holder
// (fs.lease-break-time) is the whole machine's, and so shared by every
// suite that runs on it, as root or as any other user. One lock file in
// /run/lock (or /tmp), which any user can open and take, guards it: a test that lowers the
// limit holds the lock exclusively for its life, one that needs the limit as
// the system has it holds it shared. Each wait for the lock is bounded; a
// test that cannot have it in time skips, and says why. Takers of either
// kind queue in turn through a second file, so that shared holders coming
// and going cannot keep one that waits for the lock exclusively out.
//
// The value found is written beside the lock before it is changed, and
// removed once it is put back. A suite killed while it held the limit
// lowered leaves that file behind, and whoever takes the lock next puts the
// value back before anything else.
#pragma once

#include <chrono>
#include <string>

namespace testing_support {

// The path of the lock's file of `kind` ("lock", "queue" or "saved").
[[nodiscard]] std::string leaseBreakFile(const std::string& kind);

// The lock, taken shared or exclusively, for the life of the object.
class LeaseBreakLock {
 public:
  enum class Kind { kShared, kExclusive };
  LeaseBreakLock(Kind kind, std::chrono::seconds patience);
  ~LeaseBreakLock();
  LeaseBreakLock(const LeaseBreakLock&) = delete;
  LeaseBreakLock& operator=(const LeaseBreakLock&) = delete;

  // Whether the lock is held and the limit is the system's own; else why not.
  [[nodiscard]] bool held() const { return why_.empty(); }
  [[nodiscard]] const std::string& why() const { return why_; }

 private:
  int fd_ = -1;
  std::string why_;
};

// The limit lowered to `seconds` for the life of the object, as root, under
// the lock taken exclusively.
class LeaseBreakTime {
 public:
  explicit LeaseBreakTime(int seconds, std::chrono::seconds patience = std::chrono::seconds(300));
  ~LeaseBreakTime();
  LeaseBreakTime(const LeaseBreakTime&) = delete;
  LeaseBreakTime& operator=(const LeaseBreakTime&) = delete;

  // Whether the limit was lowered; else why not, for the test to skip with.
  [[nodiscard]] bool held() const { return why_.empty(); }
  [[nodiscard]] const std::string& why() const { return why_; }

 private:
  LeaseBreakLock lock_;
  std::string why_;
  std::string saved_;
};

// The limit kept as the system has it for the life of the object, under the
// lock taken shared, for tests whose writers would be cut off by a lowered one.
class SteadyLeaseBreakTime {
 public:
  explicit SteadyLeaseBreakTime(std::chrono::seconds patience = std::chrono::seconds(300))
      : lock_(LeaseBreakLock::Kind::kShared, patience) {}

  [[nodiscard]] bool held() const { return lock_.held(); }
  [[nodiscard]] const std::string& why() const { return lock_.why(); }

 private:
  LeaseBreakLock lock_;
};

}  // namespace testing_support
