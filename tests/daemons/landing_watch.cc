/*
 * Records when processes modify files in one directory, then works out the longest silence between
 * those writes. The constructor sets up fanotify and starts a reader thread that appends to a
 * list, which longestGap reads under the same mutex. An eventfd wakes the thread so that the
 * destructor can join it. If fanotify is refused, no thread starts.
 */
#include "daemons/landing_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace testing_support {

LandingWatch::LandingWatch(const std::string& directory) {
  fd_ = fanotify_init(FAN_CLASS_NOTIF | FAN_REPORT_FID | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY);
  if (fd_ < 0) {
    why_ = std::string("fanotify_init: ") + std::strerror(errno);
    return;
  }
  if (fanotify_mark(fd_, FAN_MARK_ADD, FAN_MODIFY | FAN_EVENT_ON_CHILD, AT_FDCWD,
                    directory.c_str()) != 0) {
    why_ = std::string("fanotify_mark: ") + std::strerror(errno);
    close(fd_);
    fd_ = -1;
    return;
  }
  stopFd_ = eventfd(0, EFD_CLOEXEC);
  reader_ = std::thread([this] { readEvents(); });
}

LandingWatch::~LandingWatch() {
  if (reader_.joinable()) {
    const uint64_t one = 1;
    if (write(stopFd_, &one, sizeof one) != sizeof one) reader_.detach();
    if (reader_.joinable()) reader_.join();
  }
  if (stopFd_ >= 0) close(stopFd_);
  if (fd_ >= 0) close(fd_);
}

void LandingWatch::readEvents() {
  alignas(fanotify_event_metadata) char buffer[8192];
  for (;;) {
    pollfd ready[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (poll(ready, 2, -1) < 0 && errno != EINTR) return;
    if (ready[1].revents != 0) return;
    // An interrupted poll also comes through here; the descriptor is non-blocking, so the read
    // returns at once and the loop polls again.
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n <= 0) continue;
    // All events from one read share this time, so gaps are measured between reads.
    const auto now = Clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    auto* event = reinterpret_cast<const fanotify_event_metadata*>(buffer);
    for (ssize_t left = n; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
      writes_.emplace_back(now, event->pid);
    }
  }
}

LandingWatch::Clock::duration LandingWatch::longestGap(Clock::time_point from, Clock::time_point to,
                                                       pid_t ignored) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Writes at 10 and 40 ms in a window of 0 to 100 ms leave gaps of 10, 30 and 60, so the answer
  // is 60 ms; with no writes it is the whole window.
  Clock::duration longest{};
  Clock::time_point last = from;
  for (const auto& [when, pid] : writes_) {
    if (pid == ignored || when < from || when > to) continue;
    longest = std::max(longest, when - last);
    last = when;
  }
  return std::max(longest, to - last);
}

}  // namespace testing_support
