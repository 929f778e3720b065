// Random logs for the differential test: marked runs dated around the
// cutoff with every kind of separator, fields cut short, look-alike
// markers, stray 13, 10, 0 and 26 bytes, and long lines; a byte 26 with
// bytes behind it, as the very last byte and as the first, and a marker cut
// short before the first match. The same seed gives the same case.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace differential {

struct RandomCase {
  int32_t dayCount = 30;
  std::string log;
};

RandomCase makeRandomCase(uint64_t seed, std::chrono::sys_days today);

}  // namespace differential
