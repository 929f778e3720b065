#include "runtime/files/block_io.h"

#include <cerrno>
#include <cstring>

#include "runtime/errors/runtime_error.h"
#include "runtime/files/error_mapping.h"
#include "runtime/platform/platform.h"

namespace runtime::files::detail {

bool refill(Channel& channel, std::source_location where) {
  channel.position = 0;
  channel.fill = 0;
  if (!channel.dataRemains) return false;
  size_t got = 0;
  if (int error = platform().read(channel.handle, channel.buffer.get(), channel.capacity, got)) {
    raise(errorNumberFor(Operation::kTransfer, error), where);
  }
  if (got == 0) {
    channel.dataRemains = false;
    return false;
  }
  channel.fill = got < channel.capacity ? got : channel.capacity;
  return true;
}

int writeOut(Channel& channel) {
  if (channel.oldContentsPending) {
    // Nothing has been written yet, so the cut is at the start. Devices
    // and pipes have no contents to cut.
    if (channel.isRegular) {
      if (int error = platform().truncate(channel.handle, 0)) {
        return errorNumberFor(Operation::kTransfer, error);
      }
    }
    channel.oldContentsPending = false;
  }

  char* data = channel.buffer.get();
  size_t done = 0;
  while (done < channel.fill) {
    const size_t left = channel.fill - done;
    size_t written = 0;
    int error = platform().write(channel.handle, data + done, left, written);
    if (error == 0 && written == 0) error = ENOSPC;  // the system took nothing
    if (error == ENOSPC || error == EDQUOT) return errors::kDiskFull;
    if (error != 0) {
      std::memmove(data, data + done, left);
      channel.fill = left;
      return errorNumberFor(Operation::kTransfer, error);
    }
    done += written < left ? written : left;  // a short write goes on with the rest
  }
  channel.fill = 0;
  return 0;
}

}  // namespace runtime::files::detail
