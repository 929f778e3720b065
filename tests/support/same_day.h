// Runs that must see the date their log was written for: a run that
// straddles midnight is made again.
#pragma once

#include <chrono>

#include "fixtures/log_dates.h"

namespace testing_support {

// What `attempt(today)` returns, `today` the local date: made again as long
// as the date has changed by the time it returns, so that the log it
// writes for `today` and the tool it runs agree on the day.
template <typename Attempt>
auto onOneDay(Attempt&& attempt) {
  for (;;) {
    const std::chrono::sys_days today = localToday();
    auto result = attempt(today);
    if (localToday() == today) return result;
  }
}

}  // namespace testing_support
