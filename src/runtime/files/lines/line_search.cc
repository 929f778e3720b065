// Skipping lines up to the first that holds a text.
//
// Read one by one, dropped lines still cost a copy and a search each. In a
// stretch of plain CR LF lines a line is exactly what lies between two line
// ends, so a text that holds no special byte lies inside a line, and the
// first place where it appears is in the first line that holds it. One scan
// of the buffer looks for that place and, in the same pass, for the first
// byte that is not plain; every line before whichever comes first is
// dropped unread. A line that is not plain, or one that runs past the
// buffer, is read by the line rules, and the scan goes on after it.
#include <cstring>

#include "line_bytes.h"
#include "line_reader.h"
#include "lines.h"
#include "parallel_search.h"
#include "runtime/errors/runtime_error.h"
#include "runtime/files/channels/channel_table.h"
#include "runtime/files/names/error_mapping.h"
#include "runtime/platform/file_system.h"

namespace runtime::files {
namespace {

using detail::Channel;

// Every stretch of this many bytes in which the skip drops lines must hold
// a 13: two 13s are then less than two stretches apart, and no line that
// is dropped unread can be longer than line input takes.
constexpr size_t kStretch = (detail::kLongestLine + 1) / 2;
static_assert(2 * kStretch - 2 <= detail::kLongestLine);

// Whether the skip may look for `text` in plain lines: only a text that no
// line end can split, and in which no byte is dropped.
bool quickSearchable(std::string_view text) {
  if (text.empty()) return false;
  for (const char byte : text) {
    if (detail::kSpecialBytes[static_cast<uint8_t>(byte)]) return false;
  }
  return true;
}

// What one pass over the buffer came to.
enum class Skipped : uint8_t {
  kFound,     // the line holding the text is delivered
  kToBuffer,  // every line in the buffer is dropped; more must be read
  kToRules,   // the line at the channel's position must be read by the line rules
};

class QuickSkip {
 public:
  QuickSkip(Channel& channel, const LineFilter& filter)
      : channel_(channel), data_(channel.buffer.get()), filter_(filter), text_(filter.text) {}

  // From the channel's position, which is a line start, drops plain lines
  // until the one holding the text, which goes into `line`, or until the
  // buffer or the plain lines end.
  Skipped run(std::string& line);

 private:
  // The start of the line that holds data[at], in plain lines from the
  // position on; at + 1 when data[at] is the 10 of a line end.
  [[nodiscard]] size_t lineStartOf(size_t at) const;
  // Whether every line in data[from, through] (`through` a 13 that ends a
  // line) is short enough to be dropped unread; else `firstLong` is the
  // start of the first stretch that shows no line end.
  bool shortLines(size_t from, size_t through, size_t& firstLong) const;
  // Moves the position on to `start`, a line start, dropping the lines
  // before it; only up to the line that reaches into a stretch without a
  // line end, and then false.
  bool dropTo(size_t start);
  // What became of the line at the position, which holds the text at
  // `at`, first in the line.
  enum class Taken : uint8_t {
    kDelivered,  // whole and plain, and handed out
    kDropped,    // whole and plain, and not handed out: the position is past it
    kToRules,    // the line rules must read it
  };
  Taken take(size_t at, std::string& line);
  // Whether the skip stopped at `at` for a byte that is not plain, rather
  // than for a place where the text may start.
  [[nodiscard]] bool oddAt(size_t at, size_t from) const;

  Channel& channel_;
  const char* data_;
  const LineFilter& filter_;
  std::string_view text_;
};

size_t QuickSkip::lineStartOf(size_t at) const {
  const size_t from = channel_.reading.position;
  // Most often a line start, as a marker is.
  if (at == from) return at;
  if (at - from >= 2 && data_[at - 1] == detail::kLineFeed &&
      data_[at - 2] == detail::kCarriageReturn) {
    return at;
  }
  const void* found = memrchr(data_ + from, detail::kCarriageReturn, at - from);
  if (found == nullptr) return from;
  // A 13 here ends a line, and its next byte is in the buffer.
  const size_t lineEnd = static_cast<size_t>(static_cast<const char*>(found) - data_);
  return lineEnd + (data_[lineEnd + 1] == detail::kLineFeed ? 2 : 1);
}

bool QuickSkip::shortLines(size_t from, size_t through, size_t& firstLong) const {
  // The last stretch holds the 13 at `through`; only those before it are
  // searched.
  for (size_t at = from; through - at >= kStretch; at += kStretch) {
    if (std::memchr(data_ + at, detail::kCarriageReturn, kStretch) == nullptr) {
      firstLong = at;
      return false;
    }
  }
  return true;
}

bool QuickSkip::dropTo(size_t start) {
  if (start == channel_.reading.position) return true;
  // The last line dropped ends in the 13 of its line end.
  const size_t lastEnd = start - (data_[start - 1] == detail::kLineFeed ? 2 : 1);
  size_t firstLong = 0;
  if (shortLines(channel_.reading.position, lastEnd, firstLong)) {
    channel_.reading.position = start;
    return true;
  }
  // The rules read the line that reaches into the long stretch, and refuse
  // it if it is too long.
  channel_.reading.position = lineStartOf(firstLong);
  return false;
}

QuickSkip::Taken QuickSkip::take(size_t at, std::string& line) {
  const size_t start = channel_.reading.position;
  const size_t fill = channel_.reading.fill;
  const size_t after = at + text_.size();
  const size_t end = after + detail::findSpecialByte({data_ + after, fill - after});
  // The line ends at a 13 whose next byte is in the buffer; anything else
  // special before it is for the rules.
  if (end + 1 >= fill || data_[end] != detail::kCarriageReturn) return Taken::kToRules;
  if (end - start > detail::kLongestLine) return Taken::kToRules;
  channel_.reading.position = end + (data_[end + 1] == detail::kLineFeed ? 2 : 1);
  if (!filter_.handsOut({data_ + after, end - after})) return Taken::kDropped;
  line.assign(data_ + start, end - start);
  return Taken::kDelivered;
}

bool QuickSkip::oddAt(size_t at, size_t from) const {
  const char byte = data_[at];
  if (byte == detail::kNul || byte == detail::kEndMark) return true;
  if (at == from && byte == detail::kLineFeed) return true;
  return at + 1 < channel_.reading.fill &&
         (byte == detail::kCarriageReturn) != (data_[at + 1] == detail::kLineFeed);
}

Skipped QuickSkip::run(std::string& line) {
  const size_t fill = channel_.reading.fill;
  size_t from = channel_.reading.position;
  for (;;) {
    const size_t stop = from + detail::skipStop({data_ + from, fill - from}, text_);
    if (stop == fill) {
      // No text and nothing odd: every line whose end is settled goes,
      // and the rest of the buffer is a line in progress.
      dropTo(lineStartOf(fill - 1));
      return channel_.reading.position == fill ? Skipped::kToBuffer : Skipped::kToRules;
    }
    const bool text = stop + text_.size() <= fill && data_[stop] == text_.front() &&
                      std::memcmp(data_ + stop, text_.data(), text_.size()) == 0;
    if (text) {
      if (!dropTo(lineStartOf(stop))) return Skipped::kToRules;
      const Taken taken = take(stop, line);
      if (taken == Taken::kDelivered) return Skipped::kFound;
      if (taken == Taken::kToRules) return Skipped::kToRules;
      from = channel_.reading.position;
      if (from == fill) return Skipped::kToBuffer;
      continue;
    }
    if (oddAt(stop, from)) {
      dropTo(lineStartOf(stop));
      return channel_.reading.position == fill ? Skipped::kToBuffer : Skipped::kToRules;
    }
    from = stop + 1;  // neither: not a place the scan names, but safe to pass
  }
}

// Where a big part of the file lies ahead, the lines that the quick skip
// would drop are found on several threads, and the channel moves past
// them. The file's length is the one it had at the open, so that this
// costs no call when the file is short. True when the channel moved.
bool skipAhead(Channel& in, const LineFilter& filter, std::source_location where) {
  if (!in.isRegular() || !in.dataRemains) return false;
  const uint64_t bufferEnd = in.reading.bufferEnd;
  const uint64_t here = bufferEnd - (in.reading.fill - in.reading.position);
  const uint64_t size = in.info.size;
  if (size < bufferEnd || size - here <= detail::parallelSearchSettings().above) return false;
  uint64_t restart = here;
  if (SystemError error = detail::droppedLinesEnd(in.handle, here, size, filter, restart);
      error != SystemError::kNone) {
    detail::raiseFor(detail::Operation::kTransfer, error, {}, where);
  }
  if (restart <= bufferEnd) return false;
  if (SystemError error = fileSystem().moveTo(in.handle, restart); error != SystemError::kNone) {
    detail::raiseFor(detail::Operation::kTransfer, error, {}, where);
  }
  // The buffer is empty, and the next read starts at the line.
  in.reading.fill = in.reading.position = 0;
  in.reading.bufferEnd = restart;
  return true;
}

}  // namespace

bool skipToLineContaining(int16_t channel, const LineFilter& filter, std::string& line,
                          std::source_location where) {
  Channel& in =
      detail::channelIn(channel, detail::Mode::kReading, errors::kInputPastEndOfFile, where);

  const bool quick = quickSearchable(filter.text);
  const detail::ParallelSearchSettings& ahead = detail::parallelSearchSettings();
  uint64_t aheadGap = ahead.after;
  uint64_t nextAhead = in.reading.bufferEnd + aheadGap;
  while (!detail::noDataRemains(in, where)) {
    // Here a line starts, and the buffer holds at least one byte of it.
    if (quick && in.reading.bufferEnd >= nextAhead) {
      const bool moved = skipAhead(in, filter, where);
      if (!moved) aheadGap = aheadGap * 2 + 1;
      nextAhead = in.reading.bufferEnd + aheadGap;
      if (moved) continue;
    }
    if (quick) {
      const Skipped skipped = QuickSkip(in, filter).run(line);
      if (skipped == Skipped::kFound) return true;
      if (skipped == Skipped::kToBuffer) continue;
    }
    detail::readLine(in, line, where);
    const size_t at = line.find(filter.text);
    if (at != std::string::npos &&
        filter.handsOut(std::string_view(line).substr(at + filter.text.size()))) {
      return true;
    }
  }
  return false;
}

bool skipToLineContaining(int16_t channel, std::string_view text, std::string& line,
                          std::source_location where) {
  LineFilter everyLine;
  everyLine.text = text;
  return skipToLineContaining(channel, everyLine, line, where);
}

}  // namespace runtime::files
