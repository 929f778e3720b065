/*
 * Matches two file descriptions by identity, or by their other details when the identity differs.
 */
#include "file_identity.h"

namespace runtime::files::detail {

bool isHeldFile(const FileInfo& held, const FileInfo& named) {
  // Same identity but another kind is false, with no looser match tried.
  if (named.sameFileAs(held)) return named.kind == held.kind;
  return isClosedFile(held, named) && named.modifiedNanos == held.modifiedNanos &&
         named.mode == held.mode;
}

bool isClosedFile(const FileInfo& closed, const FileInfo& named) {
  return closed.isRegular() && named.isRegular() && named.device == closed.device &&
         named.size == closed.size && named.owner == closed.owner && named.group == closed.group;
}

}  // namespace runtime::files::detail
