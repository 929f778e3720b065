#include "parallel_search.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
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
  // The first place that the line search must look at closely, if any.
  uint64_t stop = kNone;
  // The start of the line that holds it, when that lies in the piece.
  uint64_t stopLine = kNone;
  // The line start after the piece's last 13 10 (the 13 in the piece).
  uint64_t lastLine = kNone;
  // The read of the piece failed so.
  SystemError error = SystemError::kNone;
};

// Bytes read before a piece after the first: enough to see a 13 10 that
// ends a line right before it.
constexpr size_t kBefore = 2;

// The search of one piece: file bytes [start, end), held in `data` from
// `base` on, with kBefore bytes before the piece (for a piece after the
// first) and a few after it (as far as the file goes, up to `dataEnd`).
class PieceSearch {
 public:
  PieceSearch(const char* data, uint64_t base, uint64_t dataEnd, uint64_t start, uint64_t end,
              bool firstPiece, const LineFilter& filter)
      : data_(data),
        base_(base),
        size_(static_cast<size_t>(dataEnd - base)),
        begin_(static_cast<size_t>(start - base)),
        end_(static_cast<size_t>(end - base)),
        firstPiece_(firstPiece),
        filter_(filter) {}

  PieceFound run() {
    PieceFound found;
    found.lastLine = lastLineStart();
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

  [[nodiscard]] uint64_t lastLineStart() const {
    for (size_t at = end_; at > begin_;) {
      const void* found = memrchr(data_ + begin_, kCarriageReturn, at - begin_);
      if (found == nullptr) break;
      const size_t lineEnd = static_cast<size_t>(static_cast<const char*>(found) - data_);
      if (lineEndAt(lineEnd)) return base_ + lineEnd + 2;
      at = lineEnd;
    }
    return kNone;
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

}  // namespace

ParallelSearchSettings& parallelSearchSettings() {
  static ParallelSearchSettings settings;
  return settings;
}

SystemError droppedLinesEnd(int handle, uint64_t from, uint64_t to, const LineFilter& filter,
                            uint64_t& end) {
  end = from;
  const ParallelSearchSettings settings = parallelSearchSettings();
  if (to <= from || settings.piece == 0 || settings.piece % kStretch != 0) {
    return SystemError::kNone;
  }
  const uint64_t pieces = (to - from + settings.piece - 1) / settings.piece;
  const size_t threads =
      static_cast<size_t>(std::min<uint64_t>({settings.threads, usableProcessors(), pieces}));
  // Past a piece: enough for the text and its field that start in it, and
  // the 10 after a last 13.
  const size_t reach = filter.text.size() + filter.fieldLength + 2;

  std::vector<PieceFound> found(static_cast<size_t>(pieces));
  std::atomic<uint64_t> nextPiece{0};
  std::atomic<uint64_t> firstStopPiece{pieces};
  runInParallel(threads, [&](size_t) {
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kBefore + settings.piece + reach]);
    for (;;) {
      const uint64_t piece = nextPiece.fetch_add(1);
      if (piece >= pieces || piece > firstStopPiece.load()) return;
      const uint64_t start = from + piece * settings.piece;
      const uint64_t pieceEnd = std::min<uint64_t>(start + settings.piece, to);
      const uint64_t base = piece == 0 ? start : start - kBefore;
      const uint64_t want = std::min<uint64_t>(pieceEnd + reach, to) - base;
      PieceFound& here = found[static_cast<size_t>(piece)];
      size_t got = 0;
      bool read = buffer != nullptr;
      while (read && got < want) {
        size_t more = 0;
        here.error = fileSystem().readAt(handle, base + got, buffer.get() + got,
                                         static_cast<size_t>(want - got), more);
        read = here.error == SystemError::kNone && more > 0;
        got += more;
      }
      if (!read) {
        // What cannot be read here (the file cut short, no memory), the
        // line search reads and judges; a failed read is for it to report.
        here.stop = start;
      } else {
        here =
            PieceSearch(buffer.get(), base, base + want, start, pieceEnd, piece == 0, filter).run();
      }
      if (here.stop != kNone) {
        uint64_t first = firstStopPiece.load();
        while (piece < first && !firstStopPiece.compare_exchange_weak(first, piece)) {
        }
      }
    }
  });

  // The earliest stop decides; the lines before the start of its line are
  // all dropped. Without one, the last line start of all.
  for (const PieceFound& piece : found) {
    if (piece.stop != kNone) {
      if (piece.stopLine != kNone) end = piece.stopLine;
      return piece.error;
    }
    if (piece.lastLine != kNone) end = piece.lastLine;
  }
  return SystemError::kNone;
}

}  // namespace runtime::files::detail
