// The length of the file open on a channel, as the system tells it now.
#include "channel_table.h"
#include "channels.h"
#include "runtime/files/names/error_mapping.h"
#include "runtime/platform/file_system.h"

namespace runtime::files {

uint64_t fileLength(int16_t channel, std::source_location where) {
  const detail::Channel* found = detail::findChannel(channel);
  if (!found) raise(errors::kBadFileNameOrNumber, where);
  FileInfo info;
  if (SystemError error = fileSystem().handleInfo(found->handle, info);
      error != SystemError::kNone) {
    detail::raiseFor(detail::Operation::kTransfer, error, {}, where);
  }
  return info.size;
}

}  // namespace runtime::files
