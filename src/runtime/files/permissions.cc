// Handing a file's permissions on to the file that replaces it.
#include "runtime/errors/runtime_error.h"
#include "runtime/files/channel.h"
#include "runtime/files/error_mapping.h"
#include "runtime/files/files.h"
#include "runtime/platform/platform.h"

namespace runtime::files {

void copyPermissions(int16_t source, int16_t target, std::source_location where) {
  const detail::Channel* from = detail::findChannel(source);
  const detail::Channel* to = detail::findChannel(target);
  if (!from || !to) raise(errors::kBadFileNameOrNumber, where);
  // Only the target's mode matters; the source may be open either way.
  if (to->mode != detail::Mode::kWriting) raise(errors::kBadFileMode, where);
  // Both files are reached through their open handles, so a rename meanwhile cannot turn the copy
  // to another file. The source is read first: if that fails, the target is unchanged.
  FileInfo info;
  if (int error = platform().handleInfo(from->handle, info)) {
    raise(detail::errorNumberFor(detail::Operation::kTransfer, error), where);
  }
  if (int error = platform().setOwnerAndMode(to->handle, info)) {
    raise(detail::errorNumberFor(detail::Operation::kTransfer, error), where);
  }
}

}  // namespace runtime::files
