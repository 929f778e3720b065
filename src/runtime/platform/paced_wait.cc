// A wait made of short pauses, bounded by the time it has taken.
#include "paced_wait.h"

#include <algorithm>
#include <limits>

#include "clock.h"

namespace runtime {

PacedWait::PacedWait(int stepMilliseconds)
    : step_(stepMilliseconds), start_(clock().steadyMilliseconds()) {}

int PacedWait::waited() const {
  int64_t elapsed = paused_;
  if (start_) {
    if (const std::optional<int64_t> now = clock().steadyMilliseconds()) {
      elapsed = std::max(elapsed, *now - *start_);
    }
  }
  return static_cast<int>(std::min<int64_t>(elapsed, std::numeric_limits<int>::max()));
}

void PacedWait::pause() {
  clock().pause(step_);
  if (paused_ <= std::numeric_limits<int>::max() - step_) paused_ += step_;
}

}  // namespace runtime
