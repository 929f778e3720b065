// How a file left beside the log by an earlier run stands to the log, byte
// for byte: whether every byte of it is in the log, so that removing it
// loses nothing.
#pragma once

#include <cstdint>
#include <optional>

#include "runtime/platform/file_system.h"

namespace runtime::files::detail {

struct LeftoverMatch {
  enum class Kind : uint8_t {
    kInside,     // the log holds the whole leftover, from `at` on
    kTailHeads,  // the log begins with the leftover's bytes from `at` on
  };
  Kind kind = Kind::kInside;
  uint64_t at = 0;  // a line start: 0, or just after an LF or a CR
};

// Compares the leftover open on `leftover` (`leftoverSize` bytes) with the
// log open on `log` (`logSize` bytes), through reads at offsets that leave
// both handles' own offsets alone. The match that proves the leftover
// redundant, if any; nullopt also where a read fails or the files change
// length under the reads: nothing is proven then.
[[nodiscard]] std::optional<LeftoverMatch> matchLeftover(int leftover, uint64_t leftoverSize,
                                                         int log, uint64_t logSize);

}  // namespace runtime::files::detail
