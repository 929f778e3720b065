#include "support/lease_break_time.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace testing_support {
namespace {

constexpr const char* kPath = "/proc/sys/fs/lease-break-time";
constexpr const char* kLock = "/tmp/praven-lease-break-time.lock";

}  // namespace

LeaseBreakTime::LeaseBreakTime(int seconds)
    : lock_(open(kLock, O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
  if (lock_ >= 0) flock(lock_, LOCK_EX);
  saved_ = readFile(kPath);
  writeFile(kPath, std::to_string(seconds) + "\n");
}

LeaseBreakTime::~LeaseBreakTime() {
  writeFile(kPath, saved_);
  if (lock_ >= 0) close(lock_);  // and the lock with it
}

SteadyLeaseBreakTime::SteadyLeaseBreakTime()
    : lock_(open(kLock, O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
  if (lock_ >= 0) flock(lock_, LOCK_SH);
}

SteadyLeaseBreakTime::~SteadyLeaseBreakTime() {
  if (lock_ >= 0) close(lock_);
}

}  // namespace testing_support
