/*
 * Fills the caller's buffer by repeated reads, since one may return fewer bytes than asked.
 */
#include "exact_read.h"

#include "runtime/platform/file_system.h"

namespace runtime::files::detail {

bool readExactly(int handle, uint64_t offset, char* buffer, size_t size, SystemError* failed) {
  size_t done = 0;
  while (done < size) {
    size_t got = 0;
    const SystemError error =
        fileSystem().readAt(handle, offset + done, buffer + done, size - done, got);
    if (error != SystemError::kNone) {
      if (failed != nullptr) *failed = error;
      return false;
    }
    // End of file leaves `failed` untouched, unlike a read error.
    if (got == 0) return false;
    done += got;
  }
  return true;
}

}  // namespace runtime::files::detail
