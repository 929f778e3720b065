// The working directory, held open: every name that lies in it reaches the
// system through this one handle.
#include "error_mapping.h"
#include "file_names.h"
#include "run_files.h"
#include "runtime/platform/file_system.h"

namespace runtime::files::detail {

std::optional<ErrorNumber> tryWorkingDirectory(const std::string& path, int& handle) {
  // The run's own handle. A run never changes its working directory; a
  // test that calls the services directly may, and each directory it
  // moves to gets a handle of its own.
  RunFiles::State& files = runFiles();
  if (files.directory < 0 || files.directoryPath != path) {
    int opened = -1;
    if (SystemError error = fileSystem().openDirectory(".", opened); error != SystemError::kNone) {
      return errorFor(Operation::kTransfer, error);
    }
    if (files.directory >= 0)
      (void)fileSystem().close(files.directory);  // a directory: nothing to lose
    files.directory = opened;
    files.directoryPath = path;
  }
  handle = files.directory;
  return std::nullopt;
}

}  // namespace runtime::files::detail
