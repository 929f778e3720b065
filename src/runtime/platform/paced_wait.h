// A wait made of short pauses, bounded by the time it has taken: on a busy
// machine each pause lasts longer than asked, and a wait that only counted
// them would run past its bound. With a test's clock, whose pauses take no
// time, the pauses alone bound it.
#pragma once

#include <cstdint>
#include <optional>

namespace runtime {

class PacedWait {
 public:
  // A wait of pauses of `stepMilliseconds` each, starting now.
  explicit PacedWait(int stepMilliseconds);

  // Milliseconds waited since the start: the pauses made, or the steady
  // clock's reading where that is more.
  [[nodiscard]] int waited() const;
  // One more pause.
  void pause();

 private:
  int step_;
  int paused_ = 0;
  std::optional<int64_t> start_;
};

}  // namespace runtime
