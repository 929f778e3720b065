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
#include <cassert>
#include <cstring>
#include <memory>
#include <new>

#include "kept_share.h"
#include "line_bytes.h"
#include "line_reader.h"
#include "line_rules.h"
#include "lines.h"
#include "plain_lines.h"
#include "runtime/errors/runtime_error.h"
#include "runtime/files/channels/block_io.h"
#include "runtime/files/channels/channel_table.h"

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
  std::memcpy(wider.get(), channel.buffer.get(), channel.reading.fill);
  channel.buffer = std::move(wider);
  channel.capacity = kBulkBufferSize;
  return true;
}

// Output of at least this share of the target's buffer is written straight
// from the source's buffer rather than copied into the target's.
constexpr size_t kWriteThroughShare = 2;

// No read asks for less than this share of the buffer but the one that
// meets the end of the file.
constexpr size_t kShortestReadShare = 4;
constexpr size_t kShortestRead = kBulkBufferSize / kShortestReadShare;

// The blocks that a file system shares between files are this size or a
// multiple of it.
constexpr uint64_t kSharedBlock = 4096;

// What a line ended by a 13 alone lacks.
constexpr std::string_view kMissingLineFeed = detail::kLineEnd.substr(1);

// The bulk copy's places in the source buffer, always in this order:
// emitted <= lineStart <= kept <= read <= the buffer's fill.
struct CopyCursors {
  // Bytes before `read` have been looked at; those kept for the output
  // (NULs dropped) lie before `kept`.
  size_t read = 0;
  size_t kept = 0;
  // Where the kept bytes of the line in progress start; a 13 that ends it
  // is kept too, until its 10 is settled.
  size_t lineStart = 0;
  // Bytes before it have gone to the target.
  size_t emitted = 0;
  // Characters of the line in progress that went out with an earlier
  // block, which only a target that can be cut back is given.
  size_t lineGone = 0;
  detail::LineState state = detail::LineState::kLineStart;

  // All places at `at`, a line start.
  void startAt(size_t at) { read = kept = lineStart = emitted = at; }
  // The characters of the line in progress, those already gone included.
  [[nodiscard]] size_t lineLength() const { return lineGone + (kept - lineStart); }
  // Whether every byte looked at was kept where it stands.
  [[nodiscard]] bool inPlace() const { return kept == read; }
  // The line in progress is complete up to `kept`.
  void lineDone() {
    lineStart = kept;
    lineGone = 0;
  }

  // The order above, and what it means at a line start; checked in debug
  // builds only.
  void check([[maybe_unused]] size_t fill, [[maybe_unused]] bool cutLines) const {
    assert(emitted <= lineStart && lineStart <= kept && kept <= read && read <= fill);
    assert(cutLines || lineGone == 0);
    assert(state != detail::LineState::kLineStart || (lineStart == kept && lineGone == 0));
  }
};

class BulkCopy {
 public:
  BulkCopy(Channel& source, int16_t targetNumber, Channel& target, std::source_location where)
      : in_(source), targetNumber_(targetNumber), out_(target), where_(where) {}

  void run();

 private:
  // The plain-block path: where a 13 would end the line and every byte so
  // far was kept in place, the rest of the block may be plain CR LF lines,
  // which are checked at once and kept as they stand. False when it is not.
  bool takePlainLines();
  // The byte-step path: a run of ordinary bytes, then one byte by the line
  // rules. False when that byte is a 26, which ends the lines.
  bool stepBytes();

  void emit(std::string_view bytes);
  // Emits the source buffer's bytes from `begin` up to `end`: where they
  // stand in the buffer as they stand in the file, and are many, the
  // system copies them from the file.
  void emitRange(size_t begin, size_t end);
  // The bytes of the source buffer from `begin` up to `end`.
  std::string_view bytesUpTo(size_t begin, size_t end) { return {buffer() + begin, end - begin}; }
  void emitCompleted() {
    emitRange(at_.emitted, at_.lineStart);
    at_.emitted = at_.lineStart;
  }
  // Ends the line in progress with the bytes it lacks, and everything
  // before it goes out.
  void endLineWith(std::string_view ending) {
    at_.lineDone();
    emitCompleted();
    emit(ending);
  }
  // The end of the file ends a line in progress: one ended by a 13 lacks
  // only its 10.
  void endLastLine() {
    if (at_.state == detail::LineState::kAfterReturn) {
      endLineWith(kMissingLineFeed);
    } else if (at_.state != detail::LineState::kLineStart) {
      endLineWith(detail::kLineEnd);
    }
    emitCompleted();
  }
  // After a byte was dropped past `keptBefore`: what follows no longer
  // stands where it stood in the file. Settled at once, since ending a line
  // (a Ctrl-Z, a line too long) may send the bytes before it out next.
  void noteDropped(size_t keptBefore) {
    if (!at_.inPlace() && mirrorEnd_ > keptBefore) mirrorEnd_ = keptBefore;
  }
  void checkLength() {
    if (at_.lineLength() > detail::kLongestLine) {
      emitCompleted();
      // Whatever of the line had gone out is taken back.
      detail::cutBack(out_, outputOffset() - at_.lineGone, where_);
      raise(errors::kIllegalFunctionCall, where_);
    }
  }
  // Where the next emitted byte lands in the target's file.
  [[nodiscard]] uint64_t outputOffset() const {
    return out_.writing.written + out_.writing.waiting;
  }
  // How far the output, once `more` bytes are emitted, reaches past the
  // last multiple of the stretch.
  [[nodiscard]] size_t pastMultiple(size_t more) const {
    return static_cast<size_t>((outputOffset() + more) % stretch_);
  }
  // How much of the kept bytes goes out before the next block: up to the
  // last multiple of the stretch in the output when lines may be cut, else
  // the completed lines.
  [[nodiscard]] size_t emitEnd() const;
  // How much to read next, after `pending` kept bytes, so that the buffer
  // ends at a multiple of the stretch in the output.
  [[nodiscard]] size_t readSize(size_t pending) const;
  // Sends the completed lines out, moves the line in progress to the front
  // and reads the next block after it. False at the physical end of the
  // file.
  bool nextBlock();
  char* buffer() { return in_.buffer.get(); }
  [[nodiscard]] size_t fill() const { return in_.reading.fill; }

  Channel& in_;
  int16_t targetNumber_;
  Channel& out_;
  std::source_location where_;
  CopyCursors at_;
  // The buffer's bytes from mirrorBegin_ up to mirrorEnd_ are the file's
  // bytes at the same distance from the buffer's start in the file.
  size_t mirrorBegin_ = 0;
  size_t mirrorEnd_ = 0;
  // The output goes in stretches of the source buffer's size, cut anywhere,
  // when the target is a file that can be cut back.
  const bool cutLines_ = out_.isRegular();
  const size_t stretch_ = in_.capacity;
};

void BulkCopy::emitRange(size_t begin, size_t end) {
  const size_t size = end - begin;
  const uint64_t from = in_.reading.bufferEnd - fill() + begin;  // in the source file
  // Only where the bytes keep their place within a block: a file system
  // that shares blocks can then share these, and one that cannot copies
  // whole pages. Elsewhere the kernel's copy is slower than a write of
  // the bytes in the buffer, which the check has just read.
  if (size >= out_.capacity / kWriteThroughShare && mirrorBegin_ <= begin && end <= mirrorEnd_ &&
      (from - outputOffset()) % kSharedBlock == 0) {
    begin += detail::copyThrough(targetNumber_, out_, in_.handle, from, size, where_);
  }
  emit(bytesUpTo(begin, end));
}

void BulkCopy::emit(std::string_view bytes) {
  if (bytes.empty()) return;
  if (bytes.size() >= out_.capacity / kWriteThroughShare) {
    detail::writeThrough(targetNumber_, out_, bytes, where_);
    return;
  }
  detail::put(targetNumber_, out_, bytes, where_);
}

size_t BulkCopy::emitEnd() const {
  if (!cutLines_) return at_.lineStart;
  const size_t ready = at_.kept - at_.emitted;
  const size_t past = pastMultiple(ready);
  // Nothing reaches the next multiple yet: the completed lines go, as
  // without cutting.
  if (past >= ready) return at_.lineStart;
  // What stays behind must leave room for a read of a fair size: else it
  // all goes, and the output is off its multiples until the next one.
  if (in_.capacity - past < kShortestRead) return at_.kept;
  return at_.kept - past;
}

size_t BulkCopy::readSize(size_t pending) const {
  const size_t room = in_.capacity - pending;
  if (!cutLines_) return room;
  // The buffer ends at a multiple only while the kept bytes keep pace with
  // the read ones. Where bytes are dropped (a run of NULs) the output stands
  // still, and reading up to the multiple would ask for less and less; a
  // short read there gives way to a full one, and the aligned writes take
  // up again at the next multiple that the output reaches.
  const size_t toMultiple = stretch_ - pastMultiple(pending);
  return toMultiple <= room && toMultiple >= kShortestRead ? toMultiple : room;
}

bool BulkCopy::nextBlock() {
  const size_t end = emitEnd();
  emitRange(at_.emitted, end);
  if (end > at_.lineStart) {  // part of the line in progress went too
    at_.lineGone += end - at_.lineStart;
    at_.lineStart = end;
  }
  at_.emitted = end;
  const size_t pending = at_.kept - at_.emitted;
  if (pending > 0 && at_.emitted > 0) std::memmove(buffer(), buffer() + at_.emitted, pending);
  // The bytes kept in place since the last read are the file's last bytes
  // read, so the next read follows them in the file too.
  const bool mirrored = at_.inPlace() && mirrorBegin_ <= at_.emitted && at_.kept <= mirrorEnd_;
  at_.lineStart -= at_.emitted;
  at_.read = at_.kept = pending;
  at_.emitted = 0;
  const bool more = detail::readMore(in_, pending, readSize(pending), where_);
  mirrorBegin_ = mirrored ? 0 : pending;
  mirrorEnd_ = fill();
  return more;
}

bool BulkCopy::takePlainLines() {
  using detail::LineState;
  if (at_.state != LineState::kLineStart && at_.state != LineState::kInLine) return false;
  if (!at_.inPlace()) return false;
  // Most logs are lines ended by 13 10 and nothing else special.
  const size_t whole = detail::plainLinesAt(in_, at_.read, at_.lineLength());
  if (whole == 0) return false;
  at_.read += whole;
  at_.kept = at_.read;
  at_.lineDone();
  at_.state = LineState::kLineStart;
  return true;
}

bool BulkCopy::stepBytes() {
  using detail::LineAction;
  using detail::LineState;
  char* data = buffer();
  const size_t keptBefore = at_.kept;
  if (at_.state != LineState::kAfterReturn) {
    // A stretch of the line up to its next 10, 13 or 26, NULs dropped.
    const size_t run = detail::findLineByte(bytesUpTo(at_.read, fill()));
    if (run > 0) {
      const size_t kept = detail::moveWithoutNuls(data + at_.kept, data + at_.read, run);
      at_.kept += kept;
      at_.read += run;
      noteDropped(keptBefore);
      // Dropped NULs leave the state as it was, but for a line start.
      if (kept > 0 || at_.state == LineState::kLineStart) at_.state = LineState::kInLine;
      checkLength();
      if (at_.read == fill()) return true;
    }
  }
  const detail::LineStep step = detail::lineStep(data[at_.read], at_.state);
  at_.state = step.next;
  switch (step.action) {
    case LineAction::kDrop:
      ++at_.read;
      noteDropped(keptBefore);
      break;
    case LineAction::kKeep:
      data[at_.kept++] = data[at_.read++];
      checkLength();
      break;
    // The 13 stays in place, and the line is complete once its 10 is
    // settled by the next byte, in the next block if need be.
    case LineAction::kEndLine: data[at_.kept++] = data[at_.read++]; break;
    case LineAction::kTakeLineFeed:
      data[at_.kept++] = data[at_.read++];
      at_.lineDone();
      break;
    case LineAction::kLeave: endLineWith(kMissingLineFeed); break;
    case LineAction::kEndFile:  // never consumed
      endLastLine();
      in_.reading.position = at_.read;
      in_.dataRemains = false;
      in_.reading.endMarkMet = true;
      return false;
  }
  return true;
}

void BulkCopy::run() {
  at_.startAt(in_.reading.position);
  mirrorBegin_ = at_.read;
  mirrorEnd_ = fill();
  for (;;) {
    at_.check(fill(), cutLines_);
    if (at_.read == fill() && !nextBlock()) {
      endLastLine();
      return;
    }
    if (takePlainLines()) continue;
    if (!stepBytes()) return;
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
  detail::shareKeptLines(*in, target, *out, where);
  // A file that the buffer already holds whole, as it was at the open,
  // needs no wider one.
  const bool allRead = in->isRegular() && in->info.size <= in->reading.bufferEnd;
  if (!allRead && !widen(*in)) raise(errors::kOutOfMemory, where);
  BulkCopy(*in, target, *out, where).run();
}

}  // namespace runtime::files
