// The kept part copied by the system, once the threads have found how far
// the line rules would keep it as it stands.
//
// Only whole blocks of the new file go by the system's copy, where the
// offsets in both files are the same within a block; the bytes before the
// first whole block and after the last are written. A copy that falls
// short (the source cut short, or copies refused) is taken back, and the
// line rules copy the part instead, so what the new file holds never
// depends on how the system copied.
#include "kept_clone.h"

#include <algorithm>

#include "parallel_search.h"
#include "runtime/files/channels/block_io.h"
#include "runtime/files/names/error_mapping.h"
#include "runtime/platform/file_system.h"

namespace runtime::files::detail {
namespace {

// The blocks that a file system shares between files are this size or a
// multiple of it.
constexpr uint64_t kSharedBlock = 4096;

// The system copies at most this much in one call: a stop is noticed
// between two, and the writeback of what was copied starts after each.
constexpr uint64_t kCopyStep = 64 * 1024 * 1024;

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

// Copies the source's bytes [from, to) to the target: the whole blocks of
// [first, last) by the system, the rest written. False, with the target
// cut back to where it was, when any of it fell short.
bool copyKept(const Channel& source, int16_t targetNumber, Channel& target, uint64_t from,
              uint64_t to, std::source_location where) {
  const uint64_t targetStart = target.writing.written + target.writing.waiting;
  const uint64_t first = (from + kSharedBlock - 1) / kSharedBlock * kSharedBlock;
  const uint64_t last = to / kSharedBlock * kSharedBlock;
  bool whole = writeFromSource(source, targetNumber, target, from, first, where);
  for (uint64_t at = first; whole && at < last;) {
    const uint64_t step = std::min(kCopyStep, last - at);
    whole = copyThrough(targetNumber, target, source.handle, at, static_cast<size_t>(step),
                        where) == step;
    at += step;
  }
  whole = whole && writeFromSource(source, targetNumber, target, last, to, where);
  if (!whole) cutBack(target, targetStart, where);
  return whole;
}

}  // namespace

void cloneKeptLines(Channel& source, int16_t targetNumber, Channel& target,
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
  const uint64_t targetAt = target.writing.written + target.writing.waiting;
  if (here % kSharedBlock != targetAt % kSharedBlock) return;
  uint64_t end = here;
  // A failed read is left for the line rules to meet and report.
  if (keptLinesEnd(source.handle, here, size, end) != SystemError::kNone) return;
  if (end / kSharedBlock <= (here + kSharedBlock - 1) / kSharedBlock) return;  // no whole block
  if (!copyKept(source, targetNumber, target, here, end, where)) return;
  if (const SystemError error = fileSystem().moveTo(source.handle, end);
      error != SystemError::kNone) {
    raiseFor(Operation::kTransfer, error, {}, where);
  }
  // The buffer is empty, and the next read starts at the line after them.
  source.reading.fill = source.reading.position = 0;
  source.reading.bufferEnd = end;
}

}  // namespace runtime::files::detail
