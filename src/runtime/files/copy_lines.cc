// Copying the rest of a channel's lines to another channel in bulk.
//
// Copied line by line, a log costs two copies of every byte in user space
// (into the line, then into the output buffer). Here the bytes stay where
// they were read: the output of a line is its input with NULs taken out
// and with LF added to a CR that lacked one, so clean stretches of the
// input buffer go straight to the output file.
//
// The output goes out in whole buffers of the target at offsets that are
// multiples of its size, wherever the lines end: the first write tops up
// what the target's buffer held, later ones come straight from the source's
// buffer. Bytes reach the file only once the line they belong to is
// complete, so a line too long stops the copy with the output holding the
// lines before it, as the line-by-line loop would. The source's buffer
// therefore holds a whole output buffer and the longest line after it.
#include <cstring>
#include <new>

#include "block_io.h"
#include "channel_table.h"
#include "files.h"
#include "line_bytes.h"
#include "line_reader.h"
#include "line_rules.h"
#include "plain_lines.h"
#include "runtime/errors/runtime_error.h"

namespace runtime::files {
namespace {

using detail::Channel;

// Below this the source's buffer cannot carry a line across a refill, and
// the copy goes line by line.
constexpr size_t kSmallestBulkBuffer = 2 * (detail::kLongestLine + 2);

// Room in the source's buffer past a whole output buffer: the longest line
// that may straddle its end, with its line end, and some more to read.
constexpr size_t kLookahead = 64 * 1024;
static_assert(kLookahead > detail::kLongestLine + 2);

constexpr char kLineFeed[] = {10};
constexpr char kLineEnd[] = {13, 10};

class BulkCopy {
 public:
  BulkCopy(Channel& source, int16_t targetNumber, Channel& target, std::source_location where)
      : in_(source), targetNumber_(targetNumber), out_(target), where_(where) {}

  void run();

 private:
  // The bytes from the file offset of the target to the next multiple of
  // its buffer's size.
  size_t toBoundary() const {
    return out_.capacity - static_cast<size_t>(out_.written % out_.capacity);
  }
  // Writes every whole stretch up to a boundary that the completed lines
  // fill: the target's waiting bytes, then the source's kept ones.
  void flush();
  // Sends all the completed lines out: what does not fill a stretch waits
  // in the target's buffer.
  void spillCompleted();
  // Appends bytes (a line end) to the output after all the completed lines.
  void append(const char* bytes, size_t size);
  // Ends the line in progress with the bytes it lacks.
  void endLineWith(const char* ending, size_t size) {
    lineStart_ = kept_;
    lineLength_ = 0;
    spillCompleted();
    append(ending, size);
  }
  // The end of the file ends a line in progress: one ended by a 13 lacks
  // only its 10.
  void endLastLine() {
    if (state_ == detail::LineState::kAfterReturn) {
      endLineWith(kLineFeed, sizeof kLineFeed);
    } else if (state_ != detail::LineState::kLineStart) {
      endLineWith(kLineEnd, sizeof kLineEnd);
    }
    spillCompleted();
  }
  void checkLength() {
    if (lineLength_ > detail::kLongestLine) {
      spillCompleted();
      raise(errors::kIllegalFunctionCall, where_);
    }
  }
  // Writes what it can, moves the rest of the kept bytes to the front and
  // reads more after them. False at the physical end of the file.
  bool refill();
  // Gives the source a buffer that holds a whole output buffer and the
  // lookahead, keeping what it holds.
  void widenSource();
  char* buffer() { return in_.buffer.get(); }

  Channel& in_;
  int16_t targetNumber_;
  Channel& out_;
  std::source_location where_;

  // Positions in the source buffer. Bytes before `read_` have been looked
  // at; those kept for the output (NULs dropped) lie before `kept_`. The
  // line in progress starts at `lineStart_` (a 13 that ends it is kept too,
  // until its 10 is settled) and has `lineLength_` characters so far; those
  // before `emitted_` have gone to the target. Always emitted_ <= lineStart_
  // <= kept_ <= read_.
  size_t read_ = 0;
  size_t kept_ = 0;
  size_t lineStart_ = 0;
  size_t emitted_ = 0;
  size_t lineLength_ = 0;
  detail::LineState state_ = detail::LineState::kLineStart;
};

void BulkCopy::flush() {
  for (;;) {
    const size_t stretch = toBoundary();
    const size_t ready = lineStart_ - emitted_;
    if (out_.fill + ready < stretch) return;
    if (out_.fill >= stretch) {  // only after writes that ended off a boundary
      detail::writeOut(targetNumber_, out_, where_);
      continue;
    }
    if (out_.fill > 0) {
      const size_t part = stretch - out_.fill;
      std::memcpy(out_.buffer.get() + out_.fill, buffer() + emitted_, part);
      out_.fill += part;
      emitted_ += part;
      detail::writeOut(targetNumber_, out_, where_);
      continue;
    }
    // Every whole stretch at once.
    const size_t size = stretch + (ready - stretch) / out_.capacity * out_.capacity;
    detail::writeThrough(targetNumber_, out_, buffer() + emitted_, size, where_);
    emitted_ += size;
  }
}

void BulkCopy::spillCompleted() {
  flush();
  // Less than a stretch is left, and it fits the target's buffer.
  const size_t ready = lineStart_ - emitted_;
  std::memcpy(out_.buffer.get() + out_.fill, buffer() + emitted_, ready);
  out_.fill += ready;
  emitted_ = lineStart_;
}

void BulkCopy::append(const char* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    out_.buffer[out_.fill++] = bytes[i];
    if (out_.fill >= toBoundary() || out_.fill == out_.capacity) {
      detail::writeOut(targetNumber_, out_, where_);
    }
  }
}

bool BulkCopy::refill() {
  flush();
  // What is left is less than a stretch of completed lines and the line in
  // progress: it fits with room to read.
  const size_t pending = kept_ - emitted_;
  if (pending > 0 && emitted_ > 0) std::memmove(buffer(), buffer() + emitted_, pending);
  lineStart_ -= emitted_;
  read_ = kept_ = pending;
  emitted_ = 0;
  return detail::refillAfter(in_, pending, where_);
}

void BulkCopy::widenSource() {
  const size_t wanted = out_.capacity + kLookahead;
  if (in_.capacity >= wanted) return;
  std::unique_ptr<char[]> wider(new (std::nothrow) char[wanted]);
  if (!wider) raise(errors::kOutOfMemory, where_);
  std::memcpy(wider.get(), in_.buffer.get(), in_.fill);
  in_.buffer = std::move(wider);
  in_.capacity = wanted;
}

void BulkCopy::run() {
  using detail::LineAction;
  using detail::LineState;
  widenSource();
  read_ = kept_ = lineStart_ = emitted_ = in_.position;
  char* data = buffer();
  for (;;) {
    if (read_ == in_.fill) {
      if (!refill()) {
        endLastLine();
        return;
      }
      data = buffer();
    }
    // Where a 13 would end the line and no NUL has been dropped, the
    // shortcut may start.
    const bool plainMayStart = state_ == LineState::kLineStart || state_ == LineState::kInLine;
    if (plainMayStart && kept_ == read_) {
      // Most logs are lines ended by 13 10 and nothing else special: the
      // rest of the block is checked at once and kept as it stands.
      if (const size_t whole = detail::plainLinesAt(in_, read_, lineLength_)) {
        read_ += whole;
        kept_ = lineStart_ = read_;
        lineLength_ = 0;
        state_ = LineState::kLineStart;
        continue;
      }
    }
    if (state_ != LineState::kAfterReturn) {
      const size_t run = detail::findSpecialByte(data + read_, in_.fill - read_);
      if (run > 0) {
        if (kept_ != read_) std::memmove(data + kept_, data + read_, run);
        kept_ += run;
        read_ += run;
        lineLength_ += run;
        state_ = LineState::kInLine;
        checkLength();
        if (read_ == in_.fill) continue;
      }
    }
    const detail::LineStep step = detail::lineStep(data[read_], state_);
    state_ = step.next;
    switch (step.action) {
      case LineAction::kDrop: ++read_; break;
      case LineAction::kKeep:
        data[kept_++] = data[read_++];
        ++lineLength_;
        checkLength();
        break;
      // The 13 stays in place, and the line is complete once its 10 is
      // settled by the next byte, after a refill if need be.
      case LineAction::kEndLine: data[kept_++] = data[read_++]; break;
      case LineAction::kTakeLineFeed:
        data[kept_++] = data[read_++];
        lineStart_ = kept_;
        lineLength_ = 0;
        break;
      case LineAction::kLeave: endLineWith(kLineFeed, sizeof kLineFeed); break;
      case LineAction::kEndOfFile:  // never consumed
        endLastLine();
        in_.position = read_;
        in_.dataRemains = false;
        return;
    }
  }
}

}  // namespace

void copyLines(int16_t source, int16_t target, std::source_location where) {
  Channel* in =
      &detail::channelIn(source, detail::Mode::kReading, errors::kInputPastEndOfFile, where);
  Channel* out = &detail::channelIn(target, detail::Mode::kWriting, errors::kBadFileMode, where);

  if (in->capacity < kSmallestBulkBuffer) {
    std::string line;
    while (endOfFile(source, where) == 0) {
      lineInput(source, line, where);
      lineOutput(target, line, where);
    }
    return;
  }
  if (endOfFile(source, where) != 0) return;
  BulkCopy(*in, target, *out, where).run();
}

}  // namespace runtime::files
