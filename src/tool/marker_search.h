// Finding the "Started " marker in a log line. Until the first match the
// pass looks at every line of the log, so the search is vectorised: the
// first and the last letter of the marker are compared at once for 16
// places, and only the rare place where both fit is compared in full.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace praven {

inline constexpr std::string_view kMarker = "Started ";

// The index of the first "Started " in `line`, or npos.
inline size_t findMarker(std::string_view line) {
  constexpr size_t kLength = kMarker.size();
  if (line.size() < kLength) return std::string_view::npos;
  const char* data = line.data();
  const size_t last = line.size() - kLength;  // the last place the marker can start
  size_t at = 0;
#ifdef __SSE2__
  const __m128i first = _mm_set1_epi8(kMarker.front());
  const __m128i final = _mm_set1_epi8(kMarker.back());
  for (; at + 16 <= last + 1; at += 16) {
    const __m128i starts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    const __m128i ends = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + kLength - 1));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi8(starts, first), _mm_cmpeq_epi8(ends, final))));
    for (; mask != 0; mask &= mask - 1) {
      const size_t place = at + static_cast<size_t>(__builtin_ctz(mask));
      if (std::memcmp(data + place + 1, kMarker.data() + 1, kLength - 2) == 0) return place;
    }
  }
#endif
  for (; at <= last; ++at) {
    if (data[at] == kMarker.front() && std::memcmp(data + at, kMarker.data(), kLength) == 0) {
      return at;
    }
  }
  return std::string_view::npos;
}

}  // namespace praven
