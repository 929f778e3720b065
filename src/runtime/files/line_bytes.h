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
  const __m128i nul = _mm_setzero_si128();
  const __m128i lineFeed = _mm_set1_epi8(kLineFeed);
  const __m128i carriageReturn = _mm_set1_epi8(kCarriageReturn);
  const __m128i endOfFile = _mm_set1_epi8(kEndOfFile);
  for (; i + 16 <= size; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i hits = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, nul), _mm_cmpeq_epi8(bytes, lineFeed)),
        _mm_or_si128(_mm_cmpeq_epi8(bytes, carriageReturn), _mm_cmpeq_epi8(bytes, endOfFile)));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
#endif
  for (; i < size; ++i) {
    if (kSpecialBytes[static_cast<uint8_t>(data[i])]) return i;
  }
  return size;
}

}  // namespace runtime::files::detail
