// The bytes that line input treats specially, and a block-at-a-time search
// for the first of them, so that the ordinary bytes between two of them
// are copied as one run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace runtime::files::detail {

inline constexpr char kNul = 0;
inline constexpr char kLineFeed = 10;
inline constexpr char kCarriageReturn = 13;
inline constexpr char kEndOfFile = 26;

inline constexpr std::array<bool, 256> kSpecialBytes = [] {
  std::array<bool, 256> special{};
  special[static_cast<uint8_t>(kNul)] = true;
  special[static_cast<uint8_t>(kLineFeed)] = true;
  special[static_cast<uint8_t>(kCarriageReturn)] = true;
  special[static_cast<uint8_t>(kEndOfFile)] = true;
  return special;
}();

// The index of the first special byte in data[0, size), or `size`.
inline size_t findSpecialByte(const char* data, size_t size) {
  size_t i = 0;
#ifdef __SSE2__
  // Every special byte is at most 26, and text rarely holds other bytes
  // that low: one comparison per 16 bytes finds the candidates, the table
  // tells a tab from a line end.
  const __m128i highestSpecial = _mm_set1_epi8(kEndOfFile);
  auto candidates = [&](size_t at) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(bytes, highestSpecial), bytes)));
  };
  for (; i + 32 <= size; i += 32) {
    for (uint64_t mask = candidates(i) | (uint64_t{candidates(i + 16)} << 16); mask != 0;
         mask &= mask - 1) {
      const size_t at = i + static_cast<size_t>(__builtin_ctzll(mask));
      if (kSpecialBytes[static_cast<uint8_t>(data[at])]) return at;
    }
  }
  for (; i + 16 <= size; i += 16) {
    for (unsigned mask = candidates(i); mask != 0; mask &= mask - 1) {
      const size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
      if (kSpecialBytes[static_cast<uint8_t>(data[at])]) return at;
    }
  }
#endif
  for (; i < size; ++i) {
    if (kSpecialBytes[static_cast<uint8_t>(data[i])]) return i;
  }
  return size;
}

}  // namespace runtime::files::detail
