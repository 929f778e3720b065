// The lines another process adds to the old file while the new one is
// written, or as the names change: taken over into the new file, as they
// stand, under the read lease that keeps any more from coming.
#include <algorithm>
#include <array>
#include <vector>

#include "block_io.h"
#include "error_mapping.h"
#include "line_bytes.h"
#include "line_reader.h"
#include "line_rules.h"
#include "replacement_state.h"

namespace runtime::files {

using namespace detail;

namespace {

// A process that opened the old file just as the names were exchanged is
// let through this many times before the run stops taking over its lines.
constexpr int kMostLateWriters = 20;
// The lines another process appended are taken over in blocks of this size.
constexpr size_t kCatchUpBlock = 64 * 1024;

}  // namespace

std::optional<ErrorNumber> Replacement::State::catchUp(bool tailMayGrow) {
  if (!consumed) {
    uint64_t readTo = 0;
    if (platform().offsetOf(old.handle.get(), readTo) != SystemError::kNone) {
      return errors::kPathFileAccessError;
    }
    consumed = readTo;
  }
  FileInfo now;
  if (platform().handleInfo(old.handle.get(), now) != SystemError::kNone) {
    return errors::kPathFileAccessError;
  }
  const uint64_t from = *consumed;
  if (now.size == from) return std::nullopt;
  if (now.size < from || from == 1) return errors::kPermissionDenied;
  std::array<char, 2> lastTwo{};
  size_t got = 0;
  // What was read must end at a line end (or be nothing at all, an empty
  // log), so that the lines after it begin lines of their own.
  if (from >= 2 &&
      (platform().readAt(old.handle.get(), from - 2, lastTwo.data(), 2, got) !=
           SystemError::kNone ||
       got != 2 || lastTwo[0] != detail::kCarriageReturn || lastTwo[1] != detail::kLineFeed)) {
    return errors::kPermissionDenied;
  }
  std::vector<char> block(kCatchUpBlock);
  uint64_t at = from;
  while (at < now.size) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), now.size - at));
    if (platform().readAt(old.handle.get(), at, block.data(), want, got) != SystemError::kNone ||
        got == 0) {
      return errors::kPathFileAccessError;
    }
    const size_t plain = detail::throughLastLineEnd(std::string_view(block.data(), got));
    // A line still being written ends the take-over for now.
    if (plain == 0 && tailMayGrow && at + got == now.size) return std::nullopt;
    if (plain == 0 ||
        !detail::verbatimLines(std::string_view(block.data(), plain), 0, detail::kLongestLine)) {
      return errors::kPermissionDenied;
    }
    size_t written = 0;
    if (const SystemError error =
            detail::writeAll(fresh.handle.get(), {block.data(), plain}, written);
        error != SystemError::kNone) {
      return detail::errorFor(detail::Operation::kTransfer, error);
    }
    at += plain;
    consumed = at;
    fresh.ours += plain;
  }
  return std::nullopt;
}

namespace detail {

// Lets through the processes that opened the old file for writing while
// the names were exchanged, and takes over what they appended; the new
// file is the log now and is leased for writing, so nobody else writes it
// meanwhile, and it is written only at its end, so that a writer the
// system let in all the same never has a line written over. False when one
// of them keeps the old file open, or its lines cannot be taken over.
bool takeOverLateWriters(State& s) {
  const int old = s.old.handle.get();
  for (int round = 0; round < kMostLateWriters; ++round) {
    if (platform().leaseHeld(old) == Lease::kRead) return true;
    platform().releaseLease(old);  // the waiting open goes through, on the old file
    // A stop that comes now is carried out once the commit is done.
    if (s.old.lease() != LeaseResult::kHeld) return false;
    if (s.catchUp() || s.syncFresh()) return false;
  }
  return platform().leaseHeld(old) == Lease::kRead;
}

}  // namespace detail
}  // namespace runtime::files
