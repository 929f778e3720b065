#include "error_mapping.h"

#include "name_parts.h"
#include "runtime/platform/file_system.h"

namespace runtime::files::detail {
namespace {

ErrorNumber fallbackFor(Operation operation) {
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
ErrorNumber missingFile(const std::string& path) {
  if (path.empty()) return errors::kFileNotFound;
  int handle = -1;
  if (fileSystem().openDirectory(parentOf(path), handle) == SystemError::kNone) {
    (void)fileSystem().close(handle);  // opened for the look-up alone
    return errors::kFileNotFound;
  }
  return errors::kPathNotFound;
}

}  // namespace

ErrorNumber errorFor(Operation operation, SystemError error, const std::string& path) {
  switch (error) {
    case SystemError::kNotFound:
      return operation == Operation::kDelete ? errors::kFileNotFound : missingFile(path);
    case SystemError::kNotDirectory:
      return operation == Operation::kDelete ? errors::kFileNotFound : errors::kPathNotFound;
    case SystemError::kAccessDenied:
    case SystemError::kIsDirectory:
    case SystemError::kIsLink:
    // A file whose size or offsets the program cannot hold.
    case SystemError::kTooLarge: return errors::kPathFileAccessError;
    case SystemError::kReadOnly:
    case SystemError::kBusy:
    case SystemError::kWouldBlock: return errors::kPermissionDenied;
    case SystemError::kExists: return errors::kFileAlreadyExists;
    case SystemError::kNoSpace: return errors::kDiskFull;
    case SystemError::kTooManyOpen: return errors::kTooManyFiles;
    case SystemError::kIo: return errors::kDeviceIoError;
    case SystemError::kNoDevice: return errors::kDeviceUnavailable;
    case SystemError::kNameTooLong: return errors::kBadFileName;
    case SystemError::kNone:
    case SystemError::kInterrupted:
    case SystemError::kNotSupported:
    case SystemError::kInvalid:
    case SystemError::kOther: return fallbackFor(operation);
  }
  return fallbackFor(operation);
}

void raiseFor(Operation operation, SystemError error, const std::string& path,
              std::source_location where) {
  raise(errorFor(operation, error, path), where);
}

}  // namespace runtime::files::detail
