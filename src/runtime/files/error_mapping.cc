/*
 * Turns an errno value into the run-time error to report, mostly through a fixed table. Outside a
 * delete, ENOENT may cost a second system call to tell a missing file from a missing directory,
 * and values the table does not list fall back by operation.
 */
#include "runtime/files/error_mapping.h"

#include <cerrno>

#include "runtime/errors/runtime_error.h"
#include "runtime/files/file_names.h"
#include "runtime/platform/platform.h"

namespace runtime::files::detail {
namespace {

int fallbackFor(Operation operation) {
  switch (operation) {
    case Operation::kOpenForReading: return errors::kFileNotFound;
    case Operation::kOpenForWriting: return errors::kTooManyFiles;
    case Operation::kDelete: return errors::kFileNotFound;
    case Operation::kRename:
    case Operation::kTransfer: return errors::kPathFileAccessError;
  }
  return errors::kPathFileAccessError;
}

// A name that reaches nothing: the file is missing, unless the directory
// that should hold it is missing (or is no directory), which is the path.
int missingFile(const std::string& path) {
  // Calls on a handle pass no path, so there is no parent to look up.
  if (path.empty()) return errors::kFileNotFound;
  FileInfo parent;
  // For a missing /a/b, a directory /a gives file not found; an /a that is absent, a plain file or
  // cannot be examined gives path not found.
  if (platform().fileInfo(parentOf(path), parent) == 0 && parent.isDirectory) {
    return errors::kFileNotFound;
  }
  return errors::kPathNotFound;
}

}  // namespace

int errorNumberFor(Operation operation, int error, const std::string& path) {
  switch (error) {
    // A delete skips the parent lookup, matching deleteFiles, which raises file not found when
    // nothing matches.
    case ENOENT: return operation == Operation::kDelete ? errors::kFileNotFound : missingFile(path);
    case ENOTDIR:
      return operation == Operation::kDelete ? errors::kFileNotFound : errors::kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR: return errors::kPathFileAccessError;
    case EROFS:
    case EBUSY:
    case ETXTBSY: return errors::kPermissionDenied;
    case ENOSPC:
    case EDQUOT: return errors::kDiskFull;
    case EMFILE:
    case ENFILE: return errors::kTooManyFiles;
    case EIO: return errors::kDeviceIoError;
    case ENXIO:
    case ENODEV: return errors::kDeviceUnavailable;
    case ENAMETOOLONG: return errors::kBadFileName;
    default: return fallbackFor(operation);
  }
}

}  // namespace runtime::files::detail
