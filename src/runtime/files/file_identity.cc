/*
 * Decides whether a named file counts as the held one, by sameFileAs and kind or, between regular
 * files, by equal attributes on one device.
 */
#include "file_identity.h"

namespace runtime::files::detail {

bool isHeldFile(const FileInfo& held, const FileInfo& named) {
  if (named.sameFileAs(held)) return named.kind == held.kind;
  return held.isRegular() && named.isRegular() && named.device == held.device &&
         named.size == held.size && named.modifiedNanos == held.modifiedNanos &&
         named.owner == held.owner && named.group == held.group && named.mode == held.mode;
}

}  // namespace runtime::files::detail
