// The clock on POSIX systems: the local calendar date and a short wait.
#include <ctime>

#include "clock.h"
#include "pending_output.h"
#include "posix_retry.h"

namespace runtime {
namespace {

using posix_retry::OnStop;

class PosixClock final : public Clock {
 public:
  CalendarDate today() override {
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    // tm counts years from 1900 and months from 0, so 124 and 0 give January 2024.
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
  }

  void pause(int milliseconds) override {
    pending_output::flushLines();
    // nanosleep writes the time left back into `wait`, so a call repeated after a signal waits
    // only the rest.
    struct timespec wait {};
    wait.tv_sec = milliseconds / 1000;
    // 1500 ms becomes 1 s and 500000000 ns, within nanosleep's limit of 999999999.
    wait.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000;
    (void)posix_retry::retried([&] { return nanosleep(&wait, &wait); }, OnStop::kGiveUp);
  }

  std::optional<int64_t> steadyMilliseconds() override {
    struct timespec now {};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return std::nullopt;
    // Drops the part below a millisecond: 2 s and 345678901 ns give 2345.
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  }
};

}  // namespace

Clock& posixClock() {
  static PosixClock instance;
  return instance;
}

}  // namespace runtime
