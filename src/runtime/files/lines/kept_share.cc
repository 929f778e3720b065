// The kept part shared with the new file, once the threads have found how
// far the line rules would keep it as it stands.
//
// Only whole blocks of the new file are shared, where the offsets in both
// files are the same within a block; the bytes before the first whole
// block and after the last are written. The first whole block is shared
// before the check, which tells whether the file system shares blocks at
// all: on one that does not, the system's copy is a copy of the pages,
// slower than the bulk copy's writes, and nothing more is tried. Sharing
// that fails (the source cut short after the check) is taken back, and
// the line rules copy the part instead, so what the new file holds never
// depends on how the system copied.
#include "kept_share.h"

#include "parallel_search.h"
#include "runtime/files/channels/block_io.h"
#include "runtime/files/names/error_mapping.h"
#include "runtime/platform/file_system.h"

namespace runtime::files::detail {
namespace {

// The blocks that a file system shares between files are this size or a
// multiple of it.
constexpr uint64_t kSharedBlock = 4096;

uint64_t blockAbove(uint64_t offset) {
  return (offset + kSharedBlock - 1) / kSharedBlock * kSharedBlock;
}
uint64_t blockBelow(uint64_t offset) { return offset / kSharedBlock * kSharedBlock; }

// Writes the source's bytes [from, to), less than a block, to the target.
// False when the source no longer holds them.
bool writeFromSource(const Channel& source, int16_t targetNumber, Channel& target, uint64_t from,
                     uint64_t to, std::source_location where) {
  char bytes[kSharedBlock];
  const auto size = static_cast<size_t>(to - from);
  size_t got = 0;
  while (got < size) {
    size_t more = 0;
    if (fileSystem().readAt(source.handle, from + got, bytes + got, size - got, more) !=
            SystemError::kNone ||
        more == 0) {
      return false;
    }
    got += more;
  }
  put(targetNumber, target, {bytes, size}, where);
  return true;
}

// The source's bytes from `from` on, which the target's file is to hold
// from `targetFrom` on, as far as they are plain lines.
class KeptShare {
 public:
  KeptShare(const Channel& source, int16_t targetNumber, Channel& target, uint64_t from,
            std::source_location where)
      : source_(source),
        number_(targetNumber),
        target_(target),
        from_(from),
        targetFrom_(target.writing.written + target.writing.waiting),
        where_(where) {}

  // Whether the offsets keep their places within a block, and a block at
  // least lies between.
  [[nodiscard]] bool fits() const {
    return from_ % kSharedBlock == targetFrom_ % kSharedBlock &&
           blockAbove(from_) + kSharedBlock <= source_.info.size;
  }
  // The bytes before the first whole block, and that block shared: false,
  // with the target as it was, when the system shares nothing.
  bool start() {
    const uint64_t first = blockAbove(from_);
    if (writeFromSource(source_, number_, target_, from_, first, where_) &&
        shareThrough(number_, target_, source_.handle, first, kSharedBlock, where_)) {
      return true;
    }
    takeBack();
    return false;
  }
  // The rest up to `end`, a line start: false, with the target as it was,
  // when any of it fell short.
  bool finish(uint64_t end) {
    const uint64_t shared = blockAbove(from_) + kSharedBlock;
    const uint64_t last = blockBelow(end);
    const bool whole = end >= shared &&
                       (last == shared || shareThrough(number_, target_, source_.handle, shared,
                                                       last - shared, where_)) &&
                       writeFromSource(source_, number_, target_, last, end, where_);
    if (!whole) takeBack();
    return whole;
  }

 private:
  void takeBack() { cutBack(target_, targetFrom_, where_); }

  const Channel& source_;
  int16_t number_;
  Channel& target_;
  uint64_t from_;
  uint64_t targetFrom_;
  std::source_location where_;
};

}  // namespace

void shareKeptLines(Channel& source, int16_t targetNumber, Channel& target,
                    std::source_location where) {
  if (!source.isRegular() || !source.dataRemains || !target.isRegular() ||
      target.writing.copiesRefused) {
    return;
  }
  const uint64_t bufferEnd = source.reading.bufferEnd;
  const uint64_t here = bufferEnd - (source.reading.fill - source.reading.position);
  const uint64_t size = source.info.size;
  // The size is the one at the open, so that this costs no call when the
  // part is short.
  if (size < bufferEnd || size - here <= parallelSearchSettings().keepAbove) return;
  KeptShare share(source, targetNumber, target, here, where);
  if (!share.fits() || !share.start()) return;
  uint64_t end = here;
  // A failed read is left for the line rules to meet and report.
  if (keptLinesEnd(source.handle, here, size, end) != SystemError::kNone) end = here;
  if (!share.finish(end)) return;
  if (const SystemError error = fileSystem().moveTo(source.handle, end);
      error != SystemError::kNone) {
    raiseFor(Operation::kTransfer, error, {}, where);
  }
  // The buffer is empty, and the next read starts at the line after them.
  source.reading.fill = source.reading.position = 0;
  source.reading.bufferEnd = end;
}

}  // namespace runtime::files::detail
