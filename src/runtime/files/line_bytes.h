// The bytes that the line rules treat specially, and a block-at-a-time
// search for the first of them, so that the ordinary bytes between two of
// them are copied as one run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "line_rules.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#endif

namespace runtime::files::detail {

inline constexpr std::array<bool, 256> kSpecialBytes = [] {
  std::array<bool, 256> special{};
  for (size_t byte = 0; byte < special.size(); ++byte) {
    special[byte] = isSpecialByte(static_cast<char>(static_cast<uint8_t>(byte)));
  }
  return special;
}();

// The search below takes every byte above 26 for an ordinary one.
static_assert([] {
  for (size_t byte = static_cast<uint8_t>(kEndOfFile) + 1; byte < kSpecialBytes.size(); ++byte) {
    if (kSpecialBytes[byte]) return false;
  }
  return true;
}());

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

// The check for plain lines comes in the widths the machine offers; each
// restates the scalar rule below for many bytes at once, and the widest one
// that the processor runs is chosen when the program first asks.
enum class VectorWidth : uint8_t { kScalar, kSse2, kAvx2 };

// The rule for one byte and the next: a 13 must have a 10 after it and a
// 10 a 13 before it, and there is no NUL or 26. Checks data[i] for i in
// [begin, end), looking at data[end] as the byte after the last; false
// when the rule fails. `anyReturn` is set when one of them is a 13.
inline bool plainPairs(const char* data, size_t begin, size_t end, bool& anyReturn) {
  for (size_t i = begin; i < end; ++i) {
    const bool isReturn = data[i] == kCarriageReturn;
    if (isReturn != (data[i + 1] == kLineFeed) || data[i] == kNul || data[i] == kEndOfFile) {
      return false;
    }
    anyReturn = anyReturn || isReturn;
  }
  return true;
}

#ifdef __SSE2__
// plainPairs 16 bytes at a time; the bytes left over go to the scalar rule.
inline bool plainPairsSse2(const char* data, size_t begin, size_t end, bool& anyReturn) {
  const __m128i returns = _mm_set1_epi8(kCarriageReturn);
  const __m128i lineFeeds = _mm_set1_epi8(kLineFeed);
  const __m128i nuls = _mm_setzero_si128();
  const __m128i endsOfFile = _mm_set1_epi8(kEndOfFile);
  __m128i bad = _mm_setzero_si128();
  __m128i seen = _mm_setzero_si128();
  size_t i = begin;
  for (; i + 16 <= end; i += 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 1));
    const __m128i isReturn = _mm_cmpeq_epi8(here, returns);
    bad = _mm_or_si128(bad, _mm_xor_si128(isReturn, _mm_cmpeq_epi8(next, lineFeeds)));
    bad = _mm_or_si128(bad,
                       _mm_or_si128(_mm_cmpeq_epi8(here, nuls), _mm_cmpeq_epi8(here, endsOfFile)));
    seen = _mm_or_si128(seen, isReturn);
  }
  if (_mm_movemask_epi8(bad) != 0) return false;
  anyReturn = anyReturn || _mm_movemask_epi8(seen) != 0;
  return plainPairs(data, i, end, anyReturn);
}
#endif

#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#define PRAVEN_HAS_AVX2_PATH 1
// plainPairs 32 bytes at a time, for processors that have AVX2; the rest
// goes to the 16-byte form.
__attribute__((target("avx2"))) inline bool plainPairsAvx2(const char* data, size_t begin,
                                                           size_t end, bool& anyReturn) {
  const __m256i returns = _mm256_set1_epi8(kCarriageReturn);
  const __m256i lineFeeds = _mm256_set1_epi8(kLineFeed);
  const __m256i nuls = _mm256_setzero_si256();
  const __m256i endsOfFile = _mm256_set1_epi8(kEndOfFile);
  __m256i bad = _mm256_setzero_si256();
  __m256i seen = _mm256_setzero_si256();
  size_t i = begin;
  for (; i + 32 <= end; i += 32) {
    const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 1));
    const __m256i isReturn = _mm256_cmpeq_epi8(here, returns);
    bad = _mm256_or_si256(bad, _mm256_xor_si256(isReturn, _mm256_cmpeq_epi8(next, lineFeeds)));
    bad = _mm256_or_si256(
        bad, _mm256_or_si256(_mm256_cmpeq_epi8(here, nuls), _mm256_cmpeq_epi8(here, endsOfFile)));
    seen = _mm256_or_si256(seen, isReturn);
  }
  if (_mm256_movemask_epi8(bad) != 0) return false;
  anyReturn = anyReturn || _mm256_movemask_epi8(seen) != 0;
  return plainPairsSse2(data, i, end, anyReturn);
}
#endif

// Whether this processor runs the given width.
inline bool runsVectorWidth(VectorWidth width) {
  switch (width) {
    case VectorWidth::kScalar: return true;
#ifdef __SSE2__
    case VectorWidth::kSse2: return true;
#endif
#ifdef PRAVEN_HAS_AVX2_PATH
    case VectorWidth::kAvx2: __builtin_cpu_init(); return __builtin_cpu_supports("avx2") != 0;
#endif
    default: return false;
  }
}

// The widest width this processor runs, found out once.
inline VectorWidth widestVectorWidth() {
  static const VectorWidth widest = runsVectorWidth(VectorWidth::kAvx2)   ? VectorWidth::kAvx2
                                    : runsVectorWidth(VectorWidth::kSse2) ? VectorWidth::kSse2
                                                                          : VectorWidth::kScalar;
  return widest;
}

// plainPairs in the given width, which the processor must run.
inline bool plainPairsIn(VectorWidth width, const char* data, size_t begin, size_t end,
                         bool& anyReturn) {
  switch (width) {
#ifdef PRAVEN_HAS_AVX2_PATH
    case VectorWidth::kAvx2: return plainPairsAvx2(data, begin, end, anyReturn);
#endif
#ifdef __SSE2__
    case VectorWidth::kSse2: return plainPairsSse2(data, begin, end, anyReturn);
#endif
    default: return plainPairs(data, begin, end, anyReturn);
  }
}

// Whether data[0, size) is whole lines that the line rules copy unchanged:
// no NUL or 26, every 13 followed by a 10 and every 10 preceded by a 13,
// so each line ends in 13 10 and nothing else in it is special. It fails,
// leaving the exact rules to decide, when a line may be longer than
// `longest` (the first line counts `carried` characters more). `size` is at
// least 2 and the data ends in 13 10. Checked in `width`, which the
// processor must run; the answer is the same in every width.
inline bool verbatimLinesIn(VectorWidth width, const char* data, size_t size, size_t carried,
                            size_t longest) {
  const void* firstReturn = std::memchr(data, kCarriageReturn, size);
  const size_t firstLength = static_cast<size_t>(static_cast<const char*>(firstReturn) - data);
  if (firstLength + carried > longest || data[0] == kLineFeed) return false;
  // Line lengths: when every stretch of `longest / 2` bytes holds a 13, no
  // two 13s are farther apart than `longest`.
  const size_t stretch = longest / 2;
  const size_t pairs = size - 1;  // data[i] with data[i + 1]; the last byte is the final 10
  for (size_t start = 0; start < pairs; start += stretch) {
    const size_t end = start + stretch < pairs ? start + stretch : pairs;
    bool anyReturn = false;
    if (!plainPairsIn(width, data, start, end, anyReturn) || !anyReturn) return false;
  }
  return true;
}

// verbatimLines in the widest width this processor runs.
inline bool verbatimLines(const char* data, size_t size, size_t carried, size_t longest) {
  return verbatimLinesIn(widestVectorWidth(), data, size, carried, longest);
}

// The index of the first `text` (not empty) in data[0, size), or `size`.
// The first and the last byte of the text are compared at 16 places at
// once; only where both fit is the rest compared.
inline size_t findText(const char* data, size_t size, const char* text, size_t length) {
  if (length > size) return size;
  const size_t last = size - length;  // the last place the text can start
  size_t at = 0;
#ifdef __SSE2__
  const __m128i first = _mm_set1_epi8(text[0]);
  const __m128i final = _mm_set1_epi8(text[length - 1]);
  for (; at + 16 <= last + 1; at += 16) {
    const __m128i starts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    const __m128i ends = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + length - 1));
    for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(
             _mm_and_si128(_mm_cmpeq_epi8(starts, first), _mm_cmpeq_epi8(ends, final))));
         mask != 0; mask &= mask - 1) {
      const size_t place = at + static_cast<size_t>(__builtin_ctz(mask));
      if (std::memcmp(data + place, text, length) == 0) return place;
    }
  }
#endif
  for (; at <= last; ++at) {
    if (data[at] == text[0] && std::memcmp(data + at, text, length) == 0) return at;
  }
  return size;
}

// The length of data[0, size) up to and including its last 13 10; 0 when
// it holds none.
inline size_t throughLastLineEnd(const char* data, size_t size) {
  while (size >= 2) {
    const void* found = memrchr(data + 1, kLineFeed, size - 1);
    if (found == nullptr) return 0;
    const size_t at = static_cast<size_t>(static_cast<const char*>(found) - data);
    if (data[at - 1] == kCarriageReturn) return at + 1;
    size = at;
  }
  return 0;
}

}  // namespace runtime::files::detail
