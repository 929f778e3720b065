// A read of a file's bytes that must come whole, and the comparison of two
// files' bytes made of such reads: the checks that compare what a file
// holds with what the run read or wrote.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "runtime/platform/system_error.h"

namespace runtime::files::detail {

// Reads exactly `size` bytes at `offset` through `handle`; false when the
// file holds fewer there now or the read fails, and then, where the read
// itself failed, `failed` (if given) takes its error.
[[nodiscard]] bool readExactly(int handle, uint64_t offset, char* buffer, size_t size,
                               SystemError* failed = nullptr);

// The two buffers a comparison reads into, a block of `block` bytes each;
// kept across comparisons.
struct CompareBuffers {
  explicit CompareBuffers(size_t block)
      : first(std::max<size_t>(block, 1)), second(std::max<size_t>(block, 1)) {}
  std::vector<char> first;
  std::vector<char> second;
};

// Whether `size` bytes of `a` from `aAt` on are those of `b` from `bAt` on,
// compared a block at a time; each block of `a` is given to `also` as
// well, which may refuse it. Where a read fails, `failed` (if given) takes
// its error.
template <typename Also>
[[nodiscard]] bool sameBytes(CompareBuffers& buffers, int a, uint64_t aAt, int b, uint64_t bAt,
                             uint64_t size, Also&& also, SystemError* failed = nullptr) {
  for (uint64_t done = 0; done < size;) {
    const size_t step = static_cast<size_t>(std::min<uint64_t>(buffers.first.size(), size - done));
    if (!readExactly(a, aAt + done, buffers.first.data(), step, failed) ||
        !readExactly(b, bAt + done, buffers.second.data(), step, failed) ||
        std::memcmp(buffers.first.data(), buffers.second.data(), step) != 0 ||
        !also(std::string_view(buffers.first.data(), step))) {
      return false;
    }
    done += step;
  }
  return true;
}

// The same, every block taken as it is.
[[nodiscard]] inline bool sameBytes(CompareBuffers& buffers, int a, uint64_t aAt, int b,
                                    uint64_t bAt, uint64_t size, SystemError* failed = nullptr) {
  return sameBytes(
      buffers, a, aAt, b, bAt, size, [](std::string_view) { return true; }, failed);
}

}  // namespace runtime::files::detail
