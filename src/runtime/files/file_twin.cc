/*
 * Carries the old file's owner, group and mode over to its replacement through the open handle.
 * beginTwin belongs before the writes and completeTwin after them, because a write or a change of
 * owner can clear set-id bits; an empty result means success.
 */
#include "file_twin.h"

namespace runtime::files::detail {

std::optional<ErrorNumber> beginTwin(int, const FileInfo& originalInfo, int copy) {
  FileInfo now;
  if (platform().handleInfo(copy, now) != SystemError::kNone) return errors::kPathFileAccessError;
  // Only where they differ: a file system without owners may refuse a
  // change it has no need of.
  if ((now.owner != originalInfo.owner || now.group != originalInfo.group) &&
      platform().setOwner(copy, originalInfo.owner, originalInfo.group) != SystemError::kNone) {
    return errors::kPermissionDenied;
  }
  return std::nullopt;
}

std::optional<ErrorNumber> completeTwin(int, const FileInfo& originalInfo, int copy) {
  FileInfo now;
  if (platform().handleInfo(copy, now) != SystemError::kNone) return errors::kPathFileAccessError;
  if (now.mode != originalInfo.mode &&
      platform().setMode(copy, originalInfo.mode) != SystemError::kNone) {
    return errors::kPermissionDenied;
  }
  // Read back even after setMode succeeds: a copy still at 0755 where the original has 04755 is
  // refused.
  if (platform().handleInfo(copy, now) != SystemError::kNone) return errors::kPathFileAccessError;
  if (now.mode != originalInfo.mode || now.owner != originalInfo.owner ||
      now.group != originalInfo.group) {
    return errors::kPermissionDenied;
  }
  return std::nullopt;
}

}  // namespace runtime::files::detail
