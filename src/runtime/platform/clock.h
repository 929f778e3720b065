// The clock: today's date, which a run reads to find its cutoff, and a
// wait of a few milliseconds, which a run makes while it gives another
// process time. A test that fixes the date or skips the waits replaces
// this alone.
#pragma once

#include <cstdint>
#include <optional>

namespace runtime {

struct CalendarDate {
  int year;   // full year, e.g. 2024
  int month;  // 1 to 12
  int day;    // 1 to 31
};

class Clock {
 public:
  virtual ~Clock() = default;

  virtual CalendarDate today() = 0;  // the local calendar date
  // Waits about `milliseconds`; a stop signal ends the wait.
  virtual void pause(int milliseconds) = 0;
  // Milliseconds on a clock that only moves forward, so that a wait made
  // of pauses can be bounded by the time it took: on a busy machine each
  // pause takes longer than asked. None where pauses take no time (a
  // test's clock): such a wait is bounded by its pauses alone.
  [[nodiscard]] virtual std::optional<int64_t> steadyMilliseconds() { return std::nullopt; }
};

// The clock in use (see platform.h for how tests replace it).
Clock& clock();

// The POSIX one: the system's time in the local time zone.
Clock& posixClock();

}  // namespace runtime
