#include "working_directory.h"

#include "error_mapping.h"
#include "runtime/platform/file_system.h"

namespace runtime::files::detail {
namespace {

RunDirectory* inUse = nullptr;

// A tool or a test that calls the services directly, with no run of its
// own. Never destroyed: it may be needed up to the process's last call.
RunDirectory& processOwn() {
  static RunDirectory* const own = new RunDirectory;
  return *own;
}

}  // namespace

RunDirectory::~RunDirectory() {
  if (handle >= 0) (void)fileSystem().close(handle);  // a directory: nothing to lose
}

RunDirectory* useRunDirectory(RunDirectory* directory) {
  RunDirectory* const previous = inUse;
  inUse = directory;
  return previous;
}

std::optional<ErrorNumber> tryWorkingDirectory(const std::string& path, int& handle) {
  // A run never changes its working directory; a test that calls the
  // services directly may, and each directory it moves to gets a handle of
  // its own.
  RunDirectory& directory = inUse != nullptr ? *inUse : processOwn();
  if (directory.handle < 0 || directory.path != path) {
    int opened = -1;
    if (SystemError error = fileSystem().openDirectory(".", opened); error != SystemError::kNone) {
      return errorFor(Operation::kTransfer, error);
    }
    if (directory.handle >= 0)
      (void)fileSystem().close(directory.handle);  // a directory: nothing to lose
    directory.handle = opened;
    directory.path = path;
  }
  handle = directory.handle;
  return std::nullopt;
}

}  // namespace runtime::files::detail
