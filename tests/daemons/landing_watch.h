// When the writers' lines land: every write into a file of the log's
// directory, with the process that made it, from fanotify, which reports
// them without opening the file (an open would break the run's lease and
// change what is measured). Root only; where it cannot be had, `why` says
// so and no stall is measured.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testing_support {

class LandingWatch {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LandingWatch(const std::string& directory);
  ~LandingWatch();
  LandingWatch(const LandingWatch&) = delete;
  LandingWatch& operator=(const LandingWatch&) = delete;

  [[nodiscard]] bool watching() const { return fd_ >= 0; }
  [[nodiscard]] const std::string& why() const { return why_; }
  // The longest time from `from` to `to` in which no process but
  // `ignored` wrote there: from one write to the next, and from the last
  // to `to`.
  [[nodiscard]] Clock::duration longestGap(Clock::time_point from, Clock::time_point to,
                                           pid_t ignored);

 private:
  void readEvents();

  int fd_ = -1;
  int stopFd_ = -1;
  std::string why_;
  std::mutex mutex_;
  std::vector<std::pair<Clock::time_point, pid_t>> writes_;
  std::thread reader_;
};

}  // namespace testing_support
