// The check at the commit that the old file still holds what the copy
// read: a file cut short, or rewritten in place, while it was read would
// otherwise be taken for one that grew. After a break it is what decides,
// made under the read lease that keeps every writer out: the kept part
// compared whole with the new file, and found to be bytes that the line
// rules give back as they stand, since parts of the copy came from the
// file itself, after their check.
#include <algorithm>
#include <limits>
#include <string_view>
#include <vector>

#include "exact_read.h"
#include "replacement_state.h"
#include "runtime/files/lines/line_bytes.h"
#include "runtime/files/lines/line_reader.h"
#include "runtime/files/lines/line_rules.h"
#include "runtime/files/names/error_mapping.h"

namespace runtime::files {

using namespace detail;

namespace {

// Without leases only the first and last blocks of this size are compared.
constexpr size_t kEdgeBlock = 64 * 1024;
// After a break the whole kept part is compared in blocks of this size
// while writers wait: large enough that the reads, not the calls, set the
// pace, and small enough that both blocks stay in the processor's cache
// (a tenth faster than blocks of 1 MiB on an 84 MB log).
constexpr size_t kCompareBlock = 256 * 1024;

// Whether bytes fed in order, from a line start, are a fixed point of the
// line rules: no NUL, no 13 that lacks its 10, no line too long, no 26 but
// at a line start with bytes behind it (those the copy takes as they
// stand), and the last line ended. Only such a kept part can be told to be
// the file's own bytes when the new file holds the same.
class RulesKeep {
 public:
  // Takes the next bytes; false once any of them would be changed.
  bool take(std::string_view bytes) {
    if (behindMark_) {
      markLast_ = markLast_ && bytes.empty();
      return true;
    }
    for (size_t at = 0; at < bytes.size() && !failed_;) {
      const std::string_view rest = bytes.substr(at);
      const size_t plain = state_ == LineState::kLineStart ? throughLastLineEnd(rest) : 0;
      if (plain > 0 && verbatimLines(rest.substr(0, plain), 0, kLongestLine)) {
        at += plain;  // plain CR LF lines, the common case
        continue;
      }
      // Up to the next line start by the rules, or through the rest where
      // the plain lines' check failed, so that no byte is looked at twice.
      at = step(bytes, at, plain > 0);
    }
    return !failed_;
  }
  // Whether the bytes taken end where the rules add nothing.
  [[nodiscard]] bool endsWhole() const {
    return !failed_ && (behindMark_ ? !markLast_ : state_ == LineState::kLineStart);
  }

 private:
  // The rules byte by byte from `at`, up to a line start (or the end, if
  // `throughEnd`); where they stopped.
  size_t step(std::string_view bytes, size_t at, bool throughEnd) {
    for (; at < bytes.size(); ++at) {
      const LineStep next = lineStep(bytes[at], state_);
      switch (next.action) {
        case LineAction::kKeep: failed_ = ++line_ > kLongestLine; break;
        case LineAction::kEndLine: break;
        case LineAction::kTakeLineFeed: line_ = 0; break;
        case LineAction::kEndFile:
          // Behind a 26 at a line start the copy goes on byte for byte;
          // a 26 that is the last byte is dropped.
          failed_ = state_ != LineState::kLineStart;
          behindMark_ = true;
          markLast_ = at + 1 == bytes.size();
          return bytes.size();
        case LineAction::kDrop:
        case LineAction::kLeave: failed_ = true; break;
      }
      state_ = next.next;
      if (failed_) return bytes.size();
      if (state_ == LineState::kLineStart && !throughEnd) return at + 1;
    }
    return at;
  }

  LineState state_ = LineState::kLineStart;
  size_t line_ = 0;  // characters of the line in progress
  bool behindMark_ = false;
  bool markLast_ = false;  // the 26 is the last byte so far
  bool failed_ = false;
};

// Whether the old file's bytes from `from` on, `size` of them (one edge
// block at most), are plain CR LF lines, which the line rules copy
// unchanged: only then must the new file hold them unchanged. They begin
// at a line start, and must end at a line end.
bool plainInOld(int old, uint64_t from, uint64_t size, SystemError& failed) {
  std::vector<char> block(static_cast<size_t>(size));
  if (!readExactly(old, from, block.data(), block.size(), &failed)) return false;
  const std::string_view bytes(block.data(), block.size());
  // Any line length is copied as it is.
  return bytes.ends_with("\r\n") && verbatimLines(bytes, 0, std::numeric_limits<size_t>::max());
}

// Whether the old file's `size` bytes from `from` on are what the new file
// begins with, and bytes the line rules keep as they stand: under a read
// lease, proof that the new file's kept part is the old file's as the line
// rules give it now. A kept part with a NUL, a lone CR or a 26 fails even
// where the two agree: the run cannot tell it from an edit made between a
// block's check and the system's copy of it, and leaves the log as it was.
bool keptAsItStands(int old, uint64_t from, int fresh, uint64_t size, SystemError& failed) {
  RulesKeep rules;
  const auto rulesKeepIt = [&](std::string_view bytes) { return rules.take(bytes); };
  CompareBuffers buffers(static_cast<size_t>(std::min<uint64_t>(kCompareBlock, size)));
  return sameBytes(buffers, old, from, fresh, 0, size, rulesKeepIt, &failed) && rules.endsWhole();
}

}  // namespace

[[nodiscard]] std::optional<ErrorNumber> detail::ReplacementState::verifyOld() {
  const uint64_t read = consumed;
  FileInfo now;
  FileInfo made;
  if (fileSystem().handleInfo(old.handle(), now) != SystemError::kNone ||
      fileSystem().handleInfo(fresh.handle(), made) != SystemError::kNone) {
    return errors::kPathFileAccessError;
  }
  // Cut short: what the copy read is not what the file holds.
  if (now.size < read) return errors::kPermissionDenied;
  // The new file holds the kept part, which ends where the reading ended;
  // one longer than what was read had bytes added by the line rules.
  const uint64_t kept = made.size;
  keptUnproven = kept > read;
  keptFrom = keptUnproven ? 0 : read - kept;
  keptSize = kept;
  // Under a read lease held since the first check and never broken, no
  // other process had the file open for writing: it is as it was read.
  if ((old.leasesApply() && !old.mayHaveChanged()) || kept == 0) return std::nullopt;
  // A check whose read fails proves nothing: its error is the refusal.
  SystemError failed = SystemError::kNone;
  const auto refusal = [&]() -> ErrorNumber {
    return failed == SystemError::kNone ? errors::kPermissionDenied
                                        : errorFor(Operation::kTransfer, failed);
  };
  if (old.mayHaveChanged()) {
    // Another process opened the file for writing: the new file must be
    // what the old one holds, byte for byte, and plainly so.
    if (keptUnproven || !keptAsItStands(old.handle(), keptFrom, fresh.handle(), kept, failed)) {
      return refusal();
    }
    return std::nullopt;
  }
  if (keptUnproven) return std::nullopt;
  // Without leases the first and last blocks of the kept part; bytes that
  // the line rules change make them differ by design, so only plain lines
  // must agree.
  const uint64_t edge = std::min<uint64_t>(kept, kEdgeBlock);
  CompareBuffers buffers(static_cast<size_t>(edge));
  for (const uint64_t at : {uint64_t{0}, kept - edge}) {
    if (sameBytes(buffers, old.handle(), keptFrom + at, fresh.handle(), at, edge, &failed)) {
      continue;
    }
    const bool mustAgree =
        failed == SystemError::kNone && plainInOld(old.handle(), keptFrom + at, edge, failed);
    if (mustAgree || failed != SystemError::kNone) return refusal();
  }
  return std::nullopt;
}

[[nodiscard]] std::optional<Failure> detail::ReplacementState::verifyKeptAgain() {
  if (keptSize == 0) return std::nullopt;
  SystemError failed = SystemError::kNone;
  if (!keptUnproven && keptAsItStands(old.handle(), keptFrom, fresh.handle(), keptSize, failed)) {
    return std::nullopt;
  }
  if (failed != SystemError::kNone) return Failure{errorFor(Operation::kTransfer, failed)};
  return Failure{errors::kPermissionDenied,
                 shownPathOf(name) + " was changed by another process during the run"};
}

}  // namespace runtime::files
