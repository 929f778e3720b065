#include "leftover_match.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "exact_read.h"

namespace runtime::files::detail {
namespace {

// The reads' sizes: a stretch of the file scanned at a time, and the
// bytes a candidate is first compared on before it is compared whole.
constexpr size_t kChunk = 256 * 1024;
constexpr size_t kHead = 4096;
// Candidates compared whole before the leftover counts as unproven: a
// file of many equal lines cannot make the comparison quadratic.
constexpr int kMostCandidates = 64;

bool isLineEnd(char c) { return c == '\n' || c == '\r'; }

// Calls `visit` with each line start p of the file on `handle` (`size`
// bytes) from `first` to `last` whose bytes from p on begin as `needle`
// does, as far as the file goes, until it returns true; whether one did.
template <typename Visit>
bool anyLineStart(int handle, uint64_t size, uint64_t first, uint64_t last,
                  const std::string& needle, Visit visit) {
  std::vector<char> buffer(kChunk + kHead);
  char before = '\n';  // the byte before the stretch; the file's start is a line start
  if (first > 0 && !readExactly(handle, first - 1, &before, 1)) return false;
  for (uint64_t base = first; base <= last && base < size; base += kChunk) {
    const size_t length = static_cast<size_t>(std::min<uint64_t>(kChunk + kHead, size - base));
    if (!readExactly(handle, base, buffer.data(), length)) return false;
    const size_t end = static_cast<size_t>(
        std::min<uint64_t>({static_cast<uint64_t>(kChunk), length, last - base + 1}));
    for (size_t i = 0; i < end; ++i) {
      const bool starts = isLineEnd(i == 0 ? before : buffer[i - 1]);
      const size_t compared = std::min(needle.size(), length - i);
      if (starts && std::memcmp(buffer.data() + i, needle.data(), compared) == 0 &&
          visit(base + i)) {
        return true;
      }
    }
    before = buffer[std::min(kChunk, length) - 1];
  }
  return false;
}

// The first `size` bytes (at most kHead) of the file on `handle`.
bool headOf(int handle, uint64_t size, std::string& head) {
  head.resize(static_cast<size_t>(std::min<uint64_t>(size, kHead)));
  return readExactly(handle, 0, head.data(), head.size());
}

}  // namespace

std::optional<LeftoverMatch> matchLeftover(int leftover, uint64_t leftoverSize, int log,
                                           uint64_t logSize) {
  if (leftoverSize == 0) return LeftoverMatch{};  // no line to lose
  CompareBuffers buffers(kChunk);
  std::string head;
  int candidates = 0;
  uint64_t found = 0;
  // The whole leftover within the log, from a line start of it.
  if (leftoverSize <= logSize && headOf(leftover, leftoverSize, head) &&
      anyLineStart(log, logSize, 0, logSize - leftoverSize, head, [&](uint64_t at) {
        found = at;
        return ++candidates > kMostCandidates ||
               sameBytes(buffers, leftover, 0, log, at, leftoverSize);
      })) {
    if (candidates <= kMostCandidates) return LeftoverMatch{LeftoverMatch::Kind::kInside, found};
  }
  // The leftover's tail, from a line start of it, as the log's beginning.
  candidates = 0;
  const uint64_t first = leftoverSize > logSize ? leftoverSize - logSize : 0;
  if (logSize > 0 && headOf(log, logSize, head) &&
      anyLineStart(leftover, leftoverSize, first, leftoverSize - 1, head, [&](uint64_t at) {
        found = at;
        return ++candidates > kMostCandidates ||
               sameBytes(buffers, leftover, at, log, 0, leftoverSize - at);
      })) {
    if (candidates <= kMostCandidates) {
      return LeftoverMatch{LeftoverMatch::Kind::kTailHeads, found};
    }
  }
  return std::nullopt;
}

}  // namespace runtime::files::detail
