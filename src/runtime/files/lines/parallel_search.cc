#include "parallel_search.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "line_bytes.h"
#include "line_reader.h"
#include "runtime/platform/file_system.h"
#include "runtime/platform/parallel_work.h"

namespace runtime::files::detail {
namespace {

// Every stretch of this many bytes among the dropped lines must hold a 13:
// two 13s are then less than two stretches apart, and no line dropped
// unread is longer than line input takes. The quick skip keeps the same
// rule.
constexpr size_t kStretch = (kLongestLine + 1) / 2;
static_assert(2 * kStretch - 2 <= kLongestLine);

constexpr uint64_t kNone = ~uint64_t{0};

// What the search found in one piece, as offsets in the file.
struct PieceFound {
  // The first place that the search must look at closely, if any.
  uint64_t stop = kNone;
  // The start of the line that holds it, when that lies in the piece.
  uint64_t stopLine = kNone;
  // The read of the piece failed so.
  SystemError error = SystemError::kNone;
};

// Bytes read before a piece after the first: enough to see a 13 10 that
// ends a line right before it.
constexpr size_t kBefore = 2;

// One piece in memory: file bytes [start, end), held in `data` from `base`
// on, with kBefore bytes before the piece (for a piece after the first)
// and a few after it (as far as the part searched goes, up to `dataEnd`).
struct PieceBytes {
  const char* data;
  uint64_t base;
  uint64_t dataEnd;
  uint64_t start;
  uint64_t end;
  bool first;
};

// The line search's look at one piece: the first place where it would
// not drop the lines unread.
class PieceSearch {
 public:
  PieceSearch(const PieceBytes& piece, const LineFilter& filter)
      : data_(piece.data),
        base_(piece.base),
        size_(static_cast<size_t>(piece.dataEnd - piece.base)),
        begin_(static_cast<size_t>(piece.start - piece.base)),
        end_(static_cast<size_t>(piece.end - piece.base)),
        firstPiece_(piece.first),
        filter_(filter) {}

  PieceFound run() {
    PieceFound found;
    size_t stop = firstStop();
    if (const size_t longLine = firstStretchWithoutLineEnd(); longLine < stop) stop = longLine;
    if (stop < end_) {
      found.stop = base_ + stop;
      const size_t line = lineStartBefore(stop);
      if (line != kNoPlace) found.stopLine = base_ + line;
    }
    return found;
  }

 private:
  static constexpr size_t kNoPlace = ~size_t{0};

  [[nodiscard]] bool lineEndAt(size_t at) const {
    return at + 1 < size_ && data_[at] == kCarriageReturn && data_[at + 1] == kLineFeed;
  }

  // The start of the line that holds data[at], when a 13 10 before it lies
  // in the piece (or is the first piece's start); else kNoPlace.
  [[nodiscard]] size_t lineStartBefore(size_t at) const {
    const size_t low = begin_ - std::min(begin_, kBefore);
    if (at > low) {
      const void* found = memrchr(data_ + low, kCarriageReturn, at - low);
      if (found != nullptr) {
        const size_t lineEnd = static_cast<size_t>(static_cast<const char*>(found) - data_);
        if (lineEnd + 2 <= at) return lineEnd + 2;
      }
    }
    return firstPiece_ ? begin_ : kNoPlace;
  }

  // The first stretch of the piece, counted from its start, that holds no
  // 13; the piece's end when every whole one does.
  [[nodiscard]] size_t firstStretchWithoutLineEnd() const {
    for (size_t at = begin_; at + kStretch <= end_; at += kStretch) {
      if (std::memchr(data_ + at, kCarriageReturn, kStretch) == nullptr) return at;
    }
    return end_;
  }

  // The first byte that breaks plain lines, or the first text that the
  // filter may hand out, or one whose line the piece cannot judge.
  [[nodiscard]] size_t firstStop() const {
    size_t from = begin_;
    if (!firstPiece_ && data_[from] == kLineFeed) {
      if (data_[from - 1] != kCarriageReturn) return from;
      ++from;  // the 10 of a line end that began in the piece before
    }
    const std::string_view text = filter_.text;
    while (from < end_) {
      const size_t stop = from + skipStop({data_ + from, size_ - from}, text);
      if (stop >= end_) return end_;
      if (std::memcmp(data_ + stop, text.data(), std::min(text.size(), size_ - stop)) != 0 ||
          stop + text.size() > size_) {
        return stop;  // a byte that breaks plain lines
      }
      // Only the first text of a line counts: the piece must hold the
      // start of the line, and so everything of it before the text.
      if (lineStartBefore(stop) == kNoPlace) return stop;
      const size_t after = stop + text.size();
      const size_t special = after + findSpecialByte({data_ + after, size_ - after});
      const size_t fieldEnd = std::min(special, after + filter_.fieldLength);
      // The field must end inside the data, at a plain line end or with
      // its full length.
      if (fieldEnd == special && !lineEndAt(special)) return stop;
      if (fieldEnd > size_ || (fieldEnd == size_ && special == size_)) return stop;
      if (filter_.handsOut({data_ + after, fieldEnd - after})) return stop;
      // The line is dropped; the search goes on after its end.
      if (special >= end_) return end_;
      if (!lineEndAt(special)) return special;
      from = special + 2;
    }
    return end_;
  }

  const char* data_;
  uint64_t base_;
  size_t size_;
  size_t begin_;
  size_t end_;
  bool firstPiece_;
  const LineFilter& filter_;
};

// The bulk copy's look at one piece: whether the line rules keep all of
// it as it stands. The 10 that may follow its last byte is read with it.
PieceFound keptPieceStop(const PieceBytes& piece) {
  const char* data = piece.data + (piece.start - piece.base);
  const std::string_view bytes(data, static_cast<size_t>(piece.dataEnd - piece.start));
  PieceFound found;
  if ((piece.first && data[0] == kLineFeed) || !plainStretches(bytes, kStretch)) {
    found.stop = piece.start;
    if (piece.first) found.stopLine = piece.start;
  }
  return found;
}

// Reads `size` bytes at `offset` into `buffer`; `whole` tells whether the
// file held them all.
SystemError readWhole(int handle, uint64_t offset, char* buffer, size_t size, bool& whole) {
  size_t got = 0;
  whole = false;
  while (got < size) {
    size_t more = 0;
    const SystemError error =
        fileSystem().readAt(handle, offset + got, buffer + got, size - got, more);
    if (error != SystemError::kNone || more == 0) return error;
    got += more;
  }
  whole = true;
  return SystemError::kNone;
}

using PieceJudge = std::function<PieceFound(const PieceBytes&)>;

// The part of a file that a search covers, and how it is cut into pieces.
struct SearchPlan {
  int handle;
  uint64_t from;
  uint64_t to;
  // Bytes read past each piece, as far as the part goes.
  size_t reach;
  size_t piece = parallelSearchSettings().piece;

  [[nodiscard]] bool usable() const { return to > from && piece != 0 && piece % kStretch == 0; }
  [[nodiscard]] uint64_t pieces() const { return (to - from + piece - 1) / piece; }
  [[nodiscard]] uint64_t startOf(uint64_t number) const { return from + number * piece; }

  // Reads piece `number` into `buffer` (room for kBefore + piece + reach
  // bytes; none when it could not be had) and judges it. What cannot be
  // read there (the file cut short, no memory) stops the search; a failed
  // read is for the caller to report.
  [[nodiscard]] PieceFound search(uint64_t number, char* buffer, const PieceJudge& judge) const {
    const uint64_t start = startOf(number);
    const uint64_t end = std::min<uint64_t>(start + piece, to);
    const uint64_t base = number == 0 ? start : start - kBefore;
    const uint64_t dataEnd = std::min<uint64_t>(end + reach, to);
    PieceFound found;
    bool whole = false;
    if (buffer != nullptr) {
      found.error = readWhole(handle, base, buffer, static_cast<size_t>(dataEnd - base), whole);
    }
    if (!whole) {
      found.stop = start;
      return found;
    }
    return judge({buffer, base, dataEnd, start, end, number == 0});
  }
};

// The earliest stop that the threads have found so far.
class EarliestStop {
 public:
  explicit EarliestStop(uint64_t pieces) : piece_(pieces) {}

  // Whether a stop is known in a piece before `number`, which then need
  // not be searched.
  [[nodiscard]] bool before(uint64_t number) const { return piece_.load() < number; }
  void note(uint64_t number, const PieceFound& found) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (number >= piece_.load()) return;
    piece_.store(number);
    found_ = found;
  }
  // The piece of the earliest stop, or the count of pieces without one.
  [[nodiscard]] uint64_t piece() const { return piece_.load(); }
  [[nodiscard]] const PieceFound& found() const { return found_; }

 private:
  std::atomic<uint64_t> piece_;
  std::mutex mutex_;
  PieceFound found_;
};

// The pieces searched on several threads, each holding one piece at a
// time; the earliest stop is noted in `earliest`.
void searchPieces(const SearchPlan& plan, const PieceJudge& judge, EarliestStop& earliest) {
  const ParallelSearchSettings& settings = parallelSearchSettings();
  const uint64_t pieces = plan.pieces();
  const size_t threads =
      static_cast<size_t>(std::min<uint64_t>({settings.threads, usableProcessors(), pieces}));
  std::atomic<uint64_t> next{0};
  runInParallel(threads, [&](size_t) {
    const std::unique_ptr<char[]> buffer(
        new (std::nothrow) char[kBefore + plan.piece + plan.reach]);
    for (;;) {
      const uint64_t number = next.fetch_add(1);
      if (number >= pieces || earliest.before(number)) return;
      const PieceFound found = plan.search(number, buffer.get(), judge);
      if (found.stop != kNone) earliest.note(number, found);
    }
  });
}

// The start of the line after the last 13 10 of the plan's part whose 13
// lies before `limit`: in searched pieces two line ends lie less than two
// stretches apart, so only so much before it is read. The part's start
// when there is none there.
SystemError lastLineStartBefore(const SearchPlan& plan, uint64_t limit, uint64_t& start) {
  start = plan.from;
  const uint64_t low = limit - std::min<uint64_t>(limit - plan.from, 2 * kStretch + 2);
  const uint64_t high = std::min<uint64_t>(limit + 1, plan.to);
  if (high < low + 2) return SystemError::kNone;
  std::vector<char> bytes(static_cast<size_t>(high - low));
  bool whole = false;
  const SystemError error = readWhole(plan.handle, low, bytes.data(), bytes.size(), whole);
  if (!whole) return error;
  for (size_t at = static_cast<size_t>(limit - low); at > 0;) {
    const void* found = memrchr(bytes.data(), kCarriageReturn, at);
    if (found == nullptr) break;
    at = static_cast<size_t>(static_cast<const char*>(found) - bytes.data());
    if (at + 1 < bytes.size() && bytes[at + 1] == kLineFeed) {
      start = low + at + 2;
      break;
    }
  }
  return SystemError::kNone;
}

// The earliest stop decides; the lines before the start of its line are
// all passed. Without one, the last line start of all.
SystemError linesEnd(const SearchPlan& plan, const PieceJudge& judge, uint64_t& end) {
  end = plan.from;
  if (!plan.usable()) return SystemError::kNone;
  EarliestStop earliest(plan.pieces());
  searchPieces(plan, judge, earliest);
  const PieceFound& found = earliest.found();
  if (found.stopLine != kNone) {
    end = found.stopLine;
    return found.error;
  }
  const bool stopped = found.stop != kNone;
  const SystemError error =
      lastLineStartBefore(plan, stopped ? plan.startOf(earliest.piece()) : plan.to, end);
  return stopped ? found.error : error;
}

}  // namespace

ParallelSearchSettings& parallelSearchSettings() {
  static ParallelSearchSettings settings;
  return settings;
}

SystemError droppedLinesEnd(int handle, uint64_t from, uint64_t to, const LineFilter& filter,
                            uint64_t& end) {
  // Past a piece: enough for the text and its field that start in it, and
  // the 10 after a last 13.
  const SearchPlan plan{.handle = handle,
                        .from = from,
                        .to = to,
                        .reach = filter.text.size() + filter.fieldLength + 2};
  return linesEnd(
      plan, [&](const PieceBytes& piece) { return PieceSearch(piece, filter).run(); }, end);
}

SystemError keptLinesEnd(int handle, uint64_t from, uint64_t to, uint64_t& end) {
  const SearchPlan plan{.handle = handle, .from = from, .to = to, .reach = 1};
  return linesEnd(plan, keptPieceStop, end);
}

}  // namespace runtime::files::detail
