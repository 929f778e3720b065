// The searches of line_bytes.h in each vector width, and the choice of
// the widest one that the processor runs.
#include "line_bytes.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define PRAVEN_HAS_AVX2_PATH 1
// The C library found out what the processor runs when the program
// started; asking it costs no second probe.
#if __has_include(<sys/platform/x86.h>)
// The header is C: clang takes its _Bool in C++ only by this name.
#ifdef __clang__
#define _Bool bool  // NOLINT(bugprone-reserved-identifier): the header's own name
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#define PRAVEN_HAS_LIBRARY_CPU_FEATURES 1
#endif
#endif

namespace runtime::files::detail {
namespace {

// The search below takes every byte above 26 for an ordinary one.
static_assert([] {
  for (size_t byte = static_cast<uint8_t>(kEndMark) + 1; byte < kSpecialBytes.size(); ++byte) {
    if (kSpecialBytes[byte]) return false;
  }
  return true;
}());

// The vector forms below name the special bytes one by one: they are these
// four.
static_assert([] {
  for (size_t byte = 0; byte < kSpecialBytes.size(); ++byte) {
    const auto value = static_cast<char>(static_cast<uint8_t>(byte));
    const bool named =
        value == kNul || value == kLineFeed || value == kCarriageReturn || value == kEndMark;
    if (kSpecialBytes[byte] != named) return false;
  }
  return true;
}());

// Plain CR LF lines, as the shortcuts take them: from a line start an
// ordinary byte is kept, a 13 ends the line, and the 10 after it goes with
// it and leaves a line start. After a 13 any other byte but a 26 starts the
// next line. So in bytes where every 13 has a 10 after it, every 10 a 13
// before it, and there is no NUL or 26, the lines are what lies between
// two 13 10s.
static_assert([] {
  constexpr LineStep kKept{LineAction::kKeep, LineState::kInLine};
  constexpr LineStep kEnded{LineAction::kEndLine, LineState::kAfterReturn};
  for (const LineState state : {LineState::kLineStart, LineState::kInLine}) {
    if (lineStep('a', state) != kKept || lineStep(kCarriageReturn, state) != kEnded) return false;
  }
  if (lineStep(kLineFeed, LineState::kAfterReturn) !=
      LineStep{LineAction::kTakeLineFeed, LineState::kLineStart}) {
    return false;
  }
  for (size_t byte = 0; byte < 256; ++byte) {
    const auto value = static_cast<char>(static_cast<uint8_t>(byte));
    if (value == kLineFeed || value == kEndMark) continue;
    if (lineStep(value, LineState::kAfterReturn) !=
        LineStep{LineAction::kLeave, LineState::kLineStart}) {
      return false;
    }
  }
  return true;
}());

// The rule for one byte and the next: a 13 must have a 10 after it and a
// 10 a 13 before it, and there is no NUL or 26. Checks data[i] for i in
// [begin, end), looking at data[end] as the byte after the last; false
// when the rule fails. `anyReturn` is set when one of them is a 13.
bool plainPairs(const char* data, size_t begin, size_t end, bool& anyReturn) {
  for (size_t i = begin; i < end; ++i) {
    const bool isReturn = data[i] == kCarriageReturn;
    if (isReturn != (data[i + 1] == kLineFeed) || data[i] == kNul || data[i] == kEndMark) {
      return false;
    }
    anyReturn = anyReturn || isReturn;
  }
  return true;
}

#ifdef __SSE2__
// plainPairs 16 bytes at a time; the bytes left over go to the scalar rule.
bool plainPairsSse2(const char* data, size_t begin, size_t end, bool& anyReturn) {
  const __m128i returns = _mm_set1_epi8(kCarriageReturn);
  const __m128i lineFeeds = _mm_set1_epi8(kLineFeed);
  const __m128i nuls = _mm_setzero_si128();
  const __m128i endMarks = _mm_set1_epi8(kEndMark);
  __m128i bad = _mm_setzero_si128();
  __m128i seen = _mm_setzero_si128();
  size_t i = begin;
  for (; i + 16 <= end; i += 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 1));
    const __m128i isReturn = _mm_cmpeq_epi8(here, returns);
    bad = _mm_or_si128(bad, _mm_xor_si128(isReturn, _mm_cmpeq_epi8(next, lineFeeds)));
    bad =
        _mm_or_si128(bad, _mm_or_si128(_mm_cmpeq_epi8(here, nuls), _mm_cmpeq_epi8(here, endMarks)));
    seen = _mm_or_si128(seen, isReturn);
  }
  if (_mm_movemask_epi8(bad) != 0) return false;
  anyReturn = anyReturn || _mm_movemask_epi8(seen) != 0;
  return plainPairs(data, i, end, anyReturn);
}
#endif

#ifdef PRAVEN_HAS_AVX2_PATH
// plainPairs 32 bytes at a time, for processors that have AVX2; the rest
// goes to the 16-byte form.
__attribute__((target("avx2"))) bool plainPairsAvx2(const char* data, size_t begin, size_t end,
                                                    bool& anyReturn) {
  const __m256i returns = _mm256_set1_epi8(kCarriageReturn);
  const __m256i lineFeeds = _mm256_set1_epi8(kLineFeed);
  const __m256i nuls = _mm256_setzero_si256();
  const __m256i endMarks = _mm256_set1_epi8(kEndMark);
  __m256i bad = _mm256_setzero_si256();
  __m256i seen = _mm256_setzero_si256();
  size_t i = begin;
  for (; i + 32 <= end; i += 32) {
    const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 1));
    const __m256i isReturn = _mm256_cmpeq_epi8(here, returns);
    bad = _mm256_or_si256(bad, _mm256_xor_si256(isReturn, _mm256_cmpeq_epi8(next, lineFeeds)));
    bad = _mm256_or_si256(
        bad, _mm256_or_si256(_mm256_cmpeq_epi8(here, nuls), _mm256_cmpeq_epi8(here, endMarks)));
    seen = _mm256_or_si256(seen, isReturn);
  }
  if (_mm256_movemask_epi8(bad) != 0) return false;
  anyReturn = anyReturn || _mm256_movemask_epi8(seen) != 0;
  return plainPairsSse2(data, i, end, anyReturn);
}
#endif

// The widest width this processor runs, found out once.
VectorWidth widestVectorWidth() {
  static const VectorWidth widest = runsVectorWidth(VectorWidth::kAvx2)   ? VectorWidth::kAvx2
                                    : runsVectorWidth(VectorWidth::kSse2) ? VectorWidth::kSse2
                                                                          : VectorWidth::kScalar;
  return widest;
}

// plainPairs in the given width, which the processor must run.
bool plainPairsIn(VectorWidth width, const char* data, size_t begin, size_t end, bool& anyReturn) {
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

// The scalar rule of skipStop, from data[begin] on.
size_t skipStopScalar(const char* data, size_t begin, size_t size, std::string_view text) {
  const size_t length = text.size();
  for (size_t i = begin; i < size; ++i) {
    const char byte = data[i];
    if (byte == kNul || byte == kEndMark) return i;
    if (i + 1 < size && (byte == kCarriageReturn) != (data[i + 1] == kLineFeed)) return i;
    if (byte == text.front() && i + length <= size &&
        std::memcmp(data + i, text.data(), length) == 0) {
      return i;
    }
  }
  return size;
}

// How far past a place the vector forms below look: the next byte, and the
// last byte of the text. (A build without SSE2, 32-bit x86 say, has none.)
[[maybe_unused]] size_t skipStopReach(size_t length) { return length > 1 ? length - 1 : 1; }

// The first stop among the places `at` + i whose bit is set in `odd` (a
// byte that breaks plain lines there) or in `maybe` (the text's first,
// second and last bytes stand there): an odd place, or one where the whole
// text stands; 64 when there is none. The places lie far enough before the
// end of the data for the text to fit.
[[maybe_unused]] unsigned firstStop(const char* data, size_t at, uint64_t odd, uint64_t maybe,
                                    std::string_view text) {
  for (uint64_t stops = odd | maybe; stops != 0; stops &= stops - 1) {
    const unsigned bit = static_cast<unsigned>(__builtin_ctzll(stops));
    if ((odd >> bit & 1) != 0 || std::memcmp(data + at + bit, text.data(), text.size()) == 0) {
      return bit;
    }
  }
  return 64;
}

#ifdef __SSE2__
// skipStop 16 bytes at a time; the bytes left over go to the scalar rule.
size_t skipStopSse2(const char* data, size_t size, std::string_view text) {
  const size_t length = text.size();
  const size_t reach = skipStopReach(length);
  const __m128i returns = _mm_set1_epi8(kCarriageReturn);
  const __m128i lineFeeds = _mm_set1_epi8(kLineFeed);
  const __m128i nuls = _mm_setzero_si128();
  const __m128i endMarks = _mm_set1_epi8(kEndMark);
  const __m128i firsts = _mm_set1_epi8(text.front());
  const __m128i seconds = _mm_set1_epi8(length > 1 ? text[1] : '\0');
  const __m128i anySecond = length > 1 ? _mm_setzero_si128() : _mm_set1_epi8(-1);
  const __m128i lasts = _mm_set1_epi8(text.back());
  struct Masks {
    unsigned odd;
    unsigned maybe;
  };
  auto stops = [&](size_t at) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 1));
    const __m128i end = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + length - 1));
    const __m128i unpaired =
        _mm_xor_si128(_mm_cmpeq_epi8(here, returns), _mm_cmpeq_epi8(next, lineFeeds));
    const __m128i odd = _mm_or_si128(
        unpaired, _mm_or_si128(_mm_cmpeq_epi8(here, nuls), _mm_cmpeq_epi8(here, endMarks)));
    const __m128i maybe =
        _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(here, firsts), _mm_cmpeq_epi8(end, lasts)),
                      _mm_or_si128(_mm_cmpeq_epi8(next, seconds), anySecond));
    return Masks{static_cast<unsigned>(_mm_movemask_epi8(odd)),
                 static_cast<unsigned>(_mm_movemask_epi8(maybe))};
  };
  size_t i = 0;
  for (; i + 32 + reach <= size; i += 32) {
    const Masks low = stops(i);
    const Masks high = stops(i + 16);
    const uint64_t odd = low.odd | high.odd << 16;
    const uint64_t maybe = low.maybe | high.maybe << 16;
    if ((odd | maybe) != 0) {
      if (const unsigned bit = firstStop(data, i, odd, maybe, text); bit < 64) return i + bit;
    }
  }
  return skipStopScalar(data, i, size, text);
}
#endif

#ifdef PRAVEN_HAS_AVX2_PATH
// skipStop 32 bytes at a time, for processors that have AVX2; the rest goes
// to the scalar rule.
__attribute__((target("avx2"))) size_t skipStopAvx2(const char* data, size_t size,
                                                    std::string_view text) {
  const size_t length = text.size();
  const size_t reach = skipStopReach(length);
  const __m256i returns = _mm256_set1_epi8(kCarriageReturn);
  const __m256i lineFeeds = _mm256_set1_epi8(kLineFeed);
  const __m256i nuls = _mm256_setzero_si256();
  const __m256i endMarks = _mm256_set1_epi8(kEndMark);
  const __m256i firsts = _mm256_set1_epi8(text.front());
  const __m256i seconds = _mm256_set1_epi8(length > 1 ? text[1] : '\0');
  const __m256i anySecond = length > 1 ? _mm256_setzero_si256() : _mm256_set1_epi8(-1);
  const __m256i lasts = _mm256_set1_epi8(text.back());
  auto odds = [&](size_t at) __attribute__((target("avx2"))) {
    const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at + 1));
    const __m256i unpaired =
        _mm256_xor_si256(_mm256_cmpeq_epi8(here, returns), _mm256_cmpeq_epi8(next, lineFeeds));
    return _mm256_or_si256(unpaired, _mm256_or_si256(_mm256_cmpeq_epi8(here, nuls),
                                                     _mm256_cmpeq_epi8(here, endMarks)));
  };
  auto maybes = [&](size_t at) __attribute__((target("avx2"))) {
    const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at + 1));
    const __m256i end =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at + length - 1));
    return _mm256_and_si256(
        _mm256_and_si256(_mm256_cmpeq_epi8(here, firsts), _mm256_cmpeq_epi8(end, lasts)),
        _mm256_or_si256(_mm256_cmpeq_epi8(next, seconds), anySecond));
  };
  auto bits = [](__m256i low, __m256i high) __attribute__((target("avx2"))) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(low)) |
           uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(high))} << 32;
  };
  size_t i = 0;
  for (; i + 64 + reach <= size; i += 64) {
    const __m256i oddLow = odds(i);
    const __m256i oddHigh = odds(i + 32);
    const __m256i maybeLow = maybes(i);
    const __m256i maybeHigh = maybes(i + 32);
    const __m256i any =
        _mm256_or_si256(_mm256_or_si256(oddLow, oddHigh), _mm256_or_si256(maybeLow, maybeHigh));
    if (!_mm256_testz_si256(any, any)) {
      const unsigned bit =
          firstStop(data, i, bits(oddLow, oddHigh), bits(maybeLow, maybeHigh), text);
      if (bit < 64) return i + bit;
    }
  }
  return skipStopScalar(data, i, size, text);
}
#endif

// The length of the line that holds the stretch data[begin, end), which
// holds no 13: from the 13 10 before it (or the block's start, the line
// then counting `carried` characters more) to the 13 after it; without
// one (the block must end in 13 10), longer than any.
size_t lineLengthAcross(const char* data, size_t size, size_t begin, size_t end, size_t carried) {
  const void* before = memrchr(data, kCarriageReturn, begin);
  const size_t lineStart =
      before == nullptr ? 0 : static_cast<size_t>(static_cast<const char*>(before) - data) + 2;
  const void* after = std::memchr(data + end, kCarriageReturn, size - end);
  if (after == nullptr) return SIZE_MAX;
  const size_t lineEnd = static_cast<size_t>(static_cast<const char*>(after) - data);
  return lineEnd - lineStart + (before == nullptr ? carried : 0);
}

#ifdef PRAVEN_HAS_AVX2_PATH
bool processorRunsAvx2() {
#ifdef PRAVEN_HAS_LIBRARY_CPU_FEATURES
  return CPU_FEATURE_ACTIVE(AVX2);
#else
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
#endif
}
#endif

}  // namespace

size_t findSpecialByte(std::string_view bytes) {
  const char* data = bytes.data();
  const size_t size = bytes.size();
  size_t i = 0;
#ifdef __SSE2__
  // Every special byte is at most 26, and text rarely holds other bytes
  // that low: one comparison per 16 bytes finds the candidates, the table
  // tells a tab from a line end.
  const __m128i highestSpecial = _mm_set1_epi8(kEndMark);
  auto candidates = [&](size_t at) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(block, highestSpecial), block)));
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

size_t findLineByte(std::string_view bytes) {
  const char* data = bytes.data();
  const size_t size = bytes.size();
  size_t i = 0;
#ifdef __SSE2__
  const __m128i lineFeeds = _mm_set1_epi8(kLineFeed);
  const __m128i returns = _mm_set1_epi8(kCarriageReturn);
  const __m128i endMarks = _mm_set1_epi8(kEndMark);
  auto found = [&](size_t at) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    return static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(here, lineFeeds), _mm_cmpeq_epi8(here, returns)),
                     _mm_cmpeq_epi8(here, endMarks))));
  };
  for (; i + 32 <= size; i += 32) {
    const uint32_t mask = found(i) | (found(i + 16) << 16);
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
  for (; i + 16 <= size; i += 16) {
    if (const unsigned mask = found(i); mask != 0) {
      return i + static_cast<size_t>(__builtin_ctz(mask));
    }
  }
#endif
  for (; i < size; ++i) {
    const char byte = data[i];
    if (byte == kLineFeed || byte == kCarriageReturn || byte == kEndMark) return i;
  }
  return size;
}

size_t moveWithoutNuls(char* to, const char* from, size_t count) {
  size_t out = 0;
  size_t i = 0;
#ifdef __SSE2__
  // Sixteen bytes at a time where they hold no NUL or only NULs; one by one,
  // without a branch, where they mix. A store lands only on bytes already
  // loaded, since `to` never passes `from`.
  const __m128i nuls = _mm_setzero_si128();
  for (; i + 16 <= count; i += 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, nuls)));
    if (mask == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + out), here);
      out += 16;
    } else if (mask != 0xFFFF) {
      for (size_t j = i; j < i + 16; ++j) {
        const char byte = from[j];
        to[out] = byte;
        out += byte != kNul ? 1 : 0;
      }
    }
  }
#endif
  for (; i < count; ++i) {
    const char byte = from[i];
    to[out] = byte;
    out += byte != kNul ? 1 : 0;
  }
  return out;
}

bool runsVectorWidth(VectorWidth width) {
  switch (width) {
    case VectorWidth::kScalar: return true;
#ifdef __SSE2__
    case VectorWidth::kSse2: return true;
#endif
#ifdef PRAVEN_HAS_AVX2_PATH
    case VectorWidth::kAvx2: return processorRunsAvx2();
#endif
    default: return false;
  }
}

bool verbatimLinesIn(VectorWidth width, std::string_view block, size_t carried, size_t longest) {
  const char* data = block.data();
  const size_t size = block.size();
  const void* firstReturn = std::memchr(data, kCarriageReturn, size);
  const size_t firstLength = static_cast<size_t>(static_cast<const char*>(firstReturn) - data);
  if (firstLength + carried > longest || data[0] == kLineFeed) return false;
  // Line lengths: where every stretch of `longest / 2` bytes holds a 13, no
  // two 13s are farther apart than `longest`. A stretch without one lies
  // inside a single long line, which is measured.
  const size_t stretch = longest / 2 > 0 ? longest / 2 : 1;
  const size_t pairs = size - 1;  // data[i] with data[i + 1]; the last byte is the final 10
  for (size_t start = 0; start < pairs; start += stretch) {
    const size_t end = start + stretch < pairs ? start + stretch : pairs;
    bool anyReturn = false;
    if (!plainPairsIn(width, data, start, end, anyReturn)) return false;
    if (!anyReturn && lineLengthAcross(data, size, start, end, carried) > longest) return false;
  }
  return true;
}

bool verbatimLines(std::string_view block, size_t carried, size_t longest) {
  return verbatimLinesIn(widestVectorWidth(), block, carried, longest);
}

bool plainStretches(std::string_view bytes, size_t stretch) {
  if (bytes.empty()) return true;
  const size_t pairs = bytes.size() - 1;  // bytes[i] with bytes[i + 1]
  for (size_t start = 0; start < pairs; start += stretch) {
    const size_t end = start + stretch < pairs ? start + stretch : pairs;
    bool anyReturn = false;
    if (!plainPairsIn(widestVectorWidth(), bytes.data(), start, end, anyReturn)) return false;
    if (!anyReturn && end - start == stretch) return false;
  }
  return true;
}

size_t skipStopIn(VectorWidth width, std::string_view bytes, std::string_view text) {
  const char* data = bytes.data();
  const size_t size = bytes.size();
  if (size > 0 && data[0] == kLineFeed) return 0;  // a 10 at a line start
  switch (width) {
#ifdef PRAVEN_HAS_AVX2_PATH
    case VectorWidth::kAvx2: return skipStopAvx2(data, size, text);
#endif
#ifdef __SSE2__
    case VectorWidth::kSse2: return skipStopSse2(data, size, text);
#endif
    default: return skipStopScalar(data, 0, size, text);
  }
}

size_t skipStop(std::string_view data, std::string_view text) {
  return skipStopIn(widestVectorWidth(), data, text);
}

size_t throughLastLineEnd(std::string_view bytes) {
  const char* data = bytes.data();
  size_t size = bytes.size();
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
