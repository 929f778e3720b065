// The check at the commit that the old file still holds what the copy
// read: a file cut short, or rewritten in place, while it was read would
// otherwise be taken for one that grew.
#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "exact_read.h"
#include "replacement_state.h"
#include "runtime/files/lines/line_bytes.h"
#include "runtime/files/names/error_mapping.h"

namespace runtime::files {

using namespace detail;

namespace {

constexpr size_t kCheckBlock = 64 * 1024;

// Whether the old file's bytes from `from` on, `size` of them (one check
// block at most), are plain CR LF lines, which the line rules copy
// unchanged: only then must the new file hold them unchanged. They begin
// at a line start, and must end at a line end.
bool plainInOld(int old, uint64_t from, uint64_t size) {
  std::vector<char> block(static_cast<size_t>(size));
  if (!readExactly(old, from, block.data(), block.size())) return false;
  const std::string_view bytes(block.data(), block.size());
  // Any line length is copied as it is.
  return bytes.ends_with("\r\n") && verbatimLines(bytes, 0, std::numeric_limits<size_t>::max());
}

}  // namespace

[[nodiscard]] std::optional<ErrorNumber> detail::ReplacementState::verifyOld(bool whole) {
  const uint64_t read = consumed;
  FileInfo now;
  FileInfo made;
  if (fileSystem().handleInfo(old.handle(), now) != SystemError::kNone ||
      fileSystem().handleInfo(fresh.handle(), made) != SystemError::kNone) {
    return errors::kPathFileAccessError;
  }
  // Cut short: what the copy read is not what the file holds.
  if (now.size < read) return errors::kPermissionDenied;
  // Under a read lease held since the first check and never broken, no
  // other process had the file open for writing: it is as it was read.
  const bool unchanged = old.leasesApply() && !old.mayHaveChanged();
  const uint64_t kept = made.size;
  if (unchanged || kept == 0 || kept > read) return std::nullopt;
  // The new file holds the kept part, which ends where the reading ended.
  // After a break it is compared whole, so that an edit in place is found;
  // where leases do not apply, its first and last blocks are.
  const uint64_t start = read - kept;
  std::vector<char> a(kCheckBlock);
  std::vector<char> b(kCheckBlock);
  const auto same = [&](uint64_t at, uint64_t size) {
    for (uint64_t done = 0; done < size;) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(a.size(), size - done));
      if (!readExactly(old.handle(), start + at + done, a.data(), want) ||
          !readExactly(fresh.handle(), at + done, b.data(), want) ||
          std::memcmp(a.data(), b.data(), want) != 0) {
        return false;
      }
      done += want;
    }
    return true;
  };
  if (old.mayHaveChanged() && whole) {
    // Another process opened the file for writing: the new file must be
    // what the old one holds, byte for byte. (A kept part with bytes that
    // the line rules change, a NUL, a lone CR or a 26, is refused then too:
    // the run cannot tell it from an edit, and leaves the log as it was.)
    if (!same(0, kept)) return errors::kPermissionDenied;
    return std::nullopt;
  }
  // Without leases, or once the whole was compared, the first and last
  // blocks; bytes that the line rules
  // change make them differ by design, so only plain lines must agree.
  const uint64_t edge = std::min<uint64_t>(kept, kCheckBlock);
  for (const uint64_t at : {uint64_t{0}, kept - edge}) {
    if (!same(at, edge) && plainInOld(old.handle(), start + at, edge)) {
      return errors::kPermissionDenied;
    }
  }
  return std::nullopt;
}

}  // namespace runtime::files
