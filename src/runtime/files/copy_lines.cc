// Copying the rest of a channel's lines to another channel in bulk.
//
// Copied line by line, a log costs two copies of every byte in user space
// (into the line, then into the output buffer). Here the bytes stay where
// they were read: the output of a line is its input with NULs taken out
// and with LF added to a CR that lacked one, so clean stretches of the
// input buffer go straight to the output file.
//
// Into a regular file the output goes in stretches that end at multiples of
// the source buffer's size, cut wherever a line happens to be: each read is
// sized so that, while the lines are kept as they stand, the buffer ends at
// such a multiple of the output and goes out whole without being moved. A
// disk takes such writes faster and leaves less for the final sync. Should
// a line then prove too long, the output is cut back to where the line
// began, so that a failure leaves it holding whole lines, as the
// line-by-line loop would. Any other target gets complete lines only.
#include <cstring>
#include <memory>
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

// The bulk copy keeps a line in progress in the read buffer across a
// refill, so the buffer must hold the longest line with room to spare.
constexpr size_t kSmallestBulkBuffer = 2 * (detail::kLongestLine + 2);

// A channel with the default buffer reads this much at a time once the bulk
// copy takes it over: long reads and writes suit a disk, while the line
// search before the copy keeps the default buffer, which stays in the
// processor's cache.
constexpr size_t kBulkBufferSize = 256 * 1024;
static_assert(kBulkBufferSize > detail::kDefaultBufferSize);

// Gives a channel with the default buffer the bulk copy's larger one, with
// what it holds at the same places. False when there is no memory for it.
bool widen(Channel& channel) {
  if (channel.capacity != detail::kDefaultBufferSize) return true;
  detail::Buffer wider = detail::allocateBuffer(kBulkBufferSize);
  if (!wider) return false;
  std::memcpy(wider.get(), channel.buffer.get(), channel.fill);
  channel.buffer = std::move(wider);
  channel.capacity = kBulkBufferSize;
  return true;
}

// Output of at least this share of the target's buffer is written straight
// from the source's buffer rather than copied into the target's.
constexpr size_t kWriteThroughShare = 2;

constexpr char kLineFeed[] = {10};
constexpr char kLineEnd[] = {13, 10};

class BulkCopy {
 public:
  BulkCopy(Channel& source, int16_t targetNumber, Channel& target, std::source_location where)
      : in_(source), targetNumber_(targetNumber), out_(target), where_(where) {}

  void run();

 private:
  void emit(const char* data, size_t size);
  void emitCompleted() {
    emit(buffer() + emitted_, lineStart_ - emitted_);
    emitted_ = lineStart_;
  }
  // Ends the line in progress with the bytes it lacks, and everything
  // before it goes out.
  void endLineWith(const char* ending, size_t size) {
    lineStart_ = kept_;
    lineGone_ = 0;
    emitCompleted();
    emit(ending, size);
  }
  // The end of the file ends a line in progress: one ended by a 13 lacks
  // only its 10.
  void endLastLine() {
    if (state_ == detail::LineState::kAfterReturn) {
      endLineWith(kLineFeed, sizeof kLineFeed);
    } else if (state_ != detail::LineState::kLineStart) {
      endLineWith(kLineEnd, sizeof kLineEnd);
    }
    emitCompleted();
  }
  // The characters of the line in progress, those already gone included.
  size_t lineLength() const { return lineGone_ + (kept_ - lineStart_); }
  void checkLength() {
    if (lineLength() > detail::kLongestLine) {
      emitCompleted();
      // Whatever of the line had gone out is taken back.
      detail::cutBack(out_, outputOffset() - lineGone_, where_);
      raise(errors::kIllegalFunctionCall, where_);
    }
  }
  // Where the next emitted byte lands in the target's file.
  uint64_t outputOffset() const { return out_.written + out_.fill; }
  // How far the output, once `more` bytes are emitted, reaches past the
  // last multiple of the stretch.
  size_t pastMultiple(size_t more) const {
    return static_cast<size_t>((outputOffset() + more) % stretch_);
  }
  // How much of the kept bytes goes out at a refill: up to the last
  // multiple of the stretch in the output when lines may be cut, else the
  // completed lines.
  size_t emitEnd() const;
  // How much to read next, after `pending` kept bytes, so that the buffer
  // ends at a multiple of the stretch in the output.
  size_t readSize(size_t pending) const;
  // Sends the completed lines out, moves the line in progress to the front
  // and reads more after it. False at the physical end of the file.
  bool refill();
  char* buffer() { return in_.buffer.get(); }

  Channel& in_;
  int16_t targetNumber_;
  Channel& out_;
  std::source_location where_;

  // Positions in the source buffer. Bytes before `read_` have been looked
  // at; those kept for the output (NULs dropped) lie before `kept_`. The
  // kept bytes of the line in progress start at `lineStart_` (a 13 that
  // ends it is kept too, until its 10 is settled), and those before
  // `emitted_` have gone to the target.
  size_t read_ = 0;
  size_t kept_ = 0;
  size_t lineStart_ = 0;
  size_t emitted_ = 0;
  size_t lineGone_ = 0;  // characters of the line in progress that went out at a refill
  detail::LineState state_ = detail::LineState::kLineStart;
  // The output goes in stretches of the source buffer's size, cut anywhere,
  // when the target is a file that can be cut back.
  const bool cutLines_ = out_.isRegular();
  const size_t stretch_ = in_.capacity;
};

void BulkCopy::emit(const char* data, size_t size) {
  if (size == 0) return;
  if (size >= out_.capacity / kWriteThroughShare) {
    detail::writeThrough(targetNumber_, out_, data, size, where_);
    return;
  }
  detail::put(targetNumber_, out_, data, size, where_);
}

size_t BulkCopy::emitEnd() const {
  if (!cutLines_) return lineStart_;
  const size_t ready = kept_ - emitted_;
  const size_t past = pastMultiple(ready);
  // Nothing reaches the next multiple yet: the completed lines go, as
  // without cutting.
  if (past >= ready) return lineStart_;
  return kept_ - past;
}

size_t BulkCopy::readSize(size_t pending) const {
  const size_t room = in_.capacity - pending;
  if (!cutLines_) return room;
  const size_t toMultiple = stretch_ - pastMultiple(pending);
  return toMultiple <= room ? toMultiple : room;
}

bool BulkCopy::refill() {
  const size_t end = emitEnd();
  emit(buffer() + emitted_, end - emitted_);
  if (end > lineStart_) {  // part of the line in progress went too
    lineGone_ += end - lineStart_;
    lineStart_ = end;
  }
  emitted_ = end;
  const size_t pending = kept_ - emitted_;
  if (pending > 0 && emitted_ > 0) std::memmove(buffer(), buffer() + emitted_, pending);
  lineStart_ -= emitted_;
  read_ = kept_ = pending;
  emitted_ = 0;
  return detail::refillAfter(in_, pending, readSize(pending), where_);
}

void BulkCopy::run() {
  using detail::LineAction;
  using detail::LineState;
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
      if (const size_t whole = detail::plainLinesAt(in_, read_, lineLength())) {
        read_ += whole;
        kept_ = lineStart_ = read_;
        lineGone_ = 0;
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
        checkLength();
        break;
      // The 13 stays in place, and the line is complete once its 10 is
      // settled by the next byte, after a refill if need be.
      case LineAction::kEndLine: data[kept_++] = data[read_++]; break;
      case LineAction::kTakeLineFeed:
        data[kept_++] = data[read_++];
        lineStart_ = kept_;
        lineGone_ = 0;
        break;
      case LineAction::kLeave: endLineWith(kLineFeed, sizeof kLineFeed); break;
      case LineAction::kEndOfFile:  // never consumed
        endLastLine();
        in_.position = read_;
        in_.dataRemains = false;
        in_.endMarkMet = true;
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
  if (!widen(*in)) raise(errors::kOutOfMemory, where);
  BulkCopy(*in, target, *out, where).run();
}

}  // namespace runtime::files
