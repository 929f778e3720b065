// A wait made of pauses ends when its time is up, even where each pause
// lasts longer than asked (a busy machine), and by its pauses alone where
// the clock has no steady reading (a test's clock).
#include "runtime/platform/paced_wait.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "runtime/platform/platform.h"

namespace {

// A clock whose pauses take `lasts` milliseconds of its steady time each,
// or that has no steady time at all.
class SlowClock final : public runtime::Clock {
 public:
  explicit SlowClock(std::optional<int> lasts) : lasts_(lasts) {}
  runtime::CalendarDate today() override { return {2027, 1, 4}; }
  void pause(int /*milliseconds*/) override {
    ++pauses;
    if (lasts_) now_ += *lasts_;
  }
  std::optional<int64_t> steadyMilliseconds() override {
    if (!lasts_) return std::nullopt;
    return now_;
  }
  int pauses = 0;

 private:
  std::optional<int> lasts_;
  int64_t now_ = 1'000'000;
};

// Pauses until the wait says `bound` milliseconds have passed.
int pausesUntil(int bound) {
  runtime::PacedWait wait(2);
  int made = 0;
  while (wait.waited() < bound) {
    wait.pause();
    ++made;
  }
  return made;
}

TEST(PacedWait, EndsByTheTimeItTookOrByItsPauses) {
  struct Case {
    std::optional<int> pauseLasts;
    int pausesFor100Milliseconds;
  };
  for (const Case& c : {Case{20, 5}, Case{2, 50}, Case{1, 50}, Case{std::nullopt, 50}}) {
    SlowClock clock(c.pauseLasts);
    runtime::ScopedPlatform installed(runtime::Platform{nullptr, nullptr, &clock, nullptr});
    EXPECT_EQ(pausesUntil(100), c.pausesFor100Milliseconds)
        << "a pause lasting " << c.pauseLasts.value_or(-1) << " ms";
    EXPECT_EQ(clock.pauses, c.pausesFor100Milliseconds);
  }
}

}  // namespace
