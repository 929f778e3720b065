#include "support/lease_break_time.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "support/temp_dir.h"

namespace testing_support {
namespace {

constexpr const char* kSetting = "/proc/sys/fs/lease-break-time";
// The lock; the queue, taken exclusively for a moment before the lock, of
// either kind, so that while one waits for the lock exclusively no new
// shared holder comes in ahead of it; and the value kept while it is lowered.
std::string lockFile() { return leaseBreakFile("lock"); }
std::string queueFile() { return leaseBreakFile("queue"); }
std::string savedFile() { return leaseBreakFile("saved"); }

std::string withErrno(const std::string& what) { return what + ": " + std::strerror(errno); }

// A value as the setting reads: digits and a line end.
bool isSetting(const std::string& value) {
  return value.size() >= 2 && value.size() <= 12 && value.back() == '\n' &&
         value.find_first_not_of("0123456789") == value.size() - 1;
}

std::string shown(std::string value) {
  if (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

// A lock file, opened read-only: flock takes either kind of lock on such
// a descriptor, so any user can. An existing file is opened without
// O_CREAT, which fs.protected_regular refuses for another user's file in a
// sticky /tmp even when it is there; it is opened without blocking, so that
// a FIFO put in its place cannot hold the test, and must be a regular file.
int openLock(const char* path, std::string& why) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)
      fd = open(path, O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST) continue;  // made by another meanwhile
    if (fd < 0) {
      why = withErrno(std::string("cannot open ") + path);
      return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      why = std::string(path) + " is not a regular file";
      return -1;
    }
    // One made under a umask, or by an older suite only for its owner, is
    // opened to every user by its owner.
    if (st.st_uid == geteuid() && (st.st_mode & 0777) != 0644) (void)fchmod(fd, 0644);
    return fd;
  }
  why = std::string(path) + " comes and goes";
  return -1;
}

// Waits until `deadline` for the lock; false when another kept it longer.
bool take(int fd, int operation, std::chrono::steady_clock::time_point deadline) {
  while (flock(fd, operation | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Takes the lock through the queue, by `deadline`.
bool takeInTurn(int lock, int operation, std::chrono::steady_clock::time_point deadline,
                std::string& why) {
  const int queue = openLock(queueFile().c_str(), why);
  if (queue < 0) return false;
  const bool taken = take(queue, LOCK_EX, deadline) && take(lock, operation, deadline);
  close(queue);
  return taken;
}

// The value a holder killed while it had the setting lowered left beside
// the lock. Only root can change the setting, and only a file of root's is
// believed: another user could put any value there.
std::optional<std::string> leftBehind() {
  const int fd = open(savedFile().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  char bytes[16];
  ssize_t n = -1;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0)
    n = read(fd, bytes, sizeof bytes);
  close(fd);
  if (n <= 0) return std::nullopt;
  std::string value(bytes, static_cast<size_t>(n));
  if (!isSetting(value)) return std::nullopt;
  return value;
}

// Puts back a value a killed holder left; "" when there was none, or it is
// back. A user cannot: the reason, for the test to skip with.
std::string putBackLeftValue() {
  const std::optional<std::string> left = leftBehind();
  if (!left) return "";
  const std::string now = readFile(kSetting);
  if (now != *left) {
    if (geteuid() != 0) {
      return "fs.lease-break-time is " + shown(now) + ", left so by a suite killed while it " +
             "held it lowered from " + shown(*left) + "; a suite run as root puts it back";
    }
    writeFile(kSetting, *left);
  }
  if (geteuid() == 0) (void)unlink(savedFile().c_str());
  return "";
}

// Writes `value` beside the lock, in a file made afresh: one left by
// another user is removed first.
bool keep(const std::string& value) {
  (void)unlink(savedFile().c_str());
  const int fd =
      open(savedFile().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
  return close(fd) == 0 && written;
}

}  // namespace

std::string leaseBreakFile(const std::string& kind) {
  // The machine's place for lock files, where it is one that any user may
  // make files in (sticky and open to all), so that they stay out of the
  // temporary directories; else /tmp.
  struct stat st {};
  const bool runLock = lstat("/run/lock", &st) == 0 && S_ISDIR(st.st_mode) &&
                       (st.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
  return std::string(runLock ? "/run/lock" : "/tmp") + "/praven-lease-break-time." + kind;
}

LeaseBreakLock::LeaseBreakLock(Kind kind, std::chrono::seconds patience)
    : fd_(openLock(lockFile().c_str(), why_)) {
  if (fd_ < 0) return;
  // A value left behind is put back at once, without waiting in the queue,
  // where the lock can be had shared now: then nobody holds it exclusively,
  // and the one that left the value is gone.
  if (leftBehind() && flock(fd_, LOCK_SH | LOCK_NB) == 0) {
    (void)putBackLeftValue();
    (void)flock(fd_, LOCK_UN);
  }
  const auto deadline = std::chrono::steady_clock::now() + patience;
  if (!takeInTurn(fd_, kind == Kind::kExclusive ? LOCK_EX : LOCK_SH, deadline, why_)) {
    if (why_.empty()) {
      why_ = "another suite held " + lockFile() + " for over " + std::to_string(patience.count()) +
             " s";
    }
    return;
  }
  why_ = putBackLeftValue();
}

LeaseBreakLock::~LeaseBreakLock() {
  if (fd_ >= 0) close(fd_);  // and the lock with it
}

LeaseBreakTime::LeaseBreakTime(int seconds, std::chrono::seconds patience)
    : lock_(LeaseBreakLock::Kind::kExclusive, patience) {
  if (geteuid() != 0) {
    why_ = "needs root to lower fs.lease-break-time";
    return;
  }
  if (!lock_.held()) {
    why_ = lock_.why();
    return;
  }
  std::string found = readFile(kSetting);
  if (!isSetting(found)) {
    why_ = "fs.lease-break-time reads " + found;
    return;
  }
  // Kept before the change, so that the next holder can put it back should
  // this one be killed.
  if (!keep(found)) {
    why_ = withErrno("cannot write " + savedFile());
    return;
  }
  saved_ = std::move(found);
  writeFile(kSetting, std::to_string(seconds) + "\n");
}

LeaseBreakTime::~LeaseBreakTime() {
  if (saved_.empty()) return;
  writeFile(kSetting, saved_);
  (void)unlink(savedFile().c_str());
}

}  // namespace testing_support
