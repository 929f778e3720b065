// Runs that must see the date their log was written for: a run that
// straddles midnight is made again, with all that it checked.
#pragma once

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <type_traits>

#include "fixtures/log_dates.h"

namespace testing_support {

// Holds back every check made (on any thread) while it lives, until
// `keptFor` says whether the day it was made on still holds: then they
// count, as if made there and then; else they are dropped.
class ChecksOfOneDay {
 public:
  explicit ChecksOfOneDay(std::chrono::sys_days today)
      : today_(today),
        held_(std::make_unique<::testing::ScopedFakeTestPartResultReporter>(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &checks_)) {}

  [[nodiscard]] bool keptFor() {
    held_.reset();
    if (localToday() != today_) return false;
    for (int i = 0; i < checks_.size(); ++i) {
      const ::testing::TestPartResult& check = checks_.GetTestPartResult(i);
      GTEST_MESSAGE_AT_(check.file_name(), check.line_number(), check.message(), check.type());
    }
    return true;
  }

 private:
  std::chrono::sys_days today_;
  ::testing::TestPartResultArray checks_;
  // (A pointer, not an optional: GCC's sanitizer build takes the optional's
  // emplace in the constructor for a read of an unset value.)
  std::unique_ptr<::testing::ScopedFakeTestPartResultReporter> held_;
};

// What `attempt(today)` returns, `today` the local date: made again as long
// as the date has changed by the time it returns, so that the log it
// writes for `today` and the tool it runs agree on the day. The checks the
// attempt makes (EXPECT_*, ASSERT_*, GTEST_SKIP) count for the attempt
// that was made on one day alone; inside an attempt, HasFatalFailure()
// does not see them yet.
template <typename Attempt>
auto onOneDay(Attempt&& attempt) {
  using Result = std::invoke_result_t<Attempt&, std::chrono::sys_days>;
  for (;;) {
    const std::chrono::sys_days today = localToday();
    ChecksOfOneDay checks(today);
    if constexpr (std::is_void_v<Result>) {
      attempt(today);
      if (checks.keptFor()) return;
    } else {
      Result result = attempt(today);
      if (checks.keptFor()) return result;
    }
  }
}

}  // namespace testing_support
