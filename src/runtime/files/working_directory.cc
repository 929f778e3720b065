// The working directory, held open: every name that lies in it reaches the
// system through this one handle.
#include "error_mapping.h"
#include "file_names.h"
#include "runtime/platform/platform.h"

namespace runtime::files::detail {
namespace {

struct Held {
  int handle = -1;
  std::string path;  // the working directory's name when it was opened
};

Held held;

}  // namespace

std::optional<ErrorNumber> tryWorkingDirectory(const std::string& path, int& handle) {
  // A run never changes its working directory; only a test moves between
  // directories, and each gets a handle of its own.
  if (held.handle < 0 || held.path != path) {
    int opened = -1;
    if (SystemError error = platform().openDirectory(".", opened); error != SystemError::kNone) {
      return errorFor(Operation::kTransfer, error);
    }
    if (held.handle >= 0) platform().close(held.handle);
    held = {opened, path};
  }
  handle = held.handle;
  return std::nullopt;
}

}  // namespace runtime::files::detail
