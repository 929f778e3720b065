// The working directory, held open: every name that lies in it reaches the
// system through one handle, the run's own.
#pragma once

#include <optional>
#include <string>

#include "runtime/errors/runtime_error.h"

namespace runtime::files::detail {

// The working directory's handle of one run: opened when a name first needs
// it, closed when the holder goes.
struct RunDirectory {
  RunDirectory() = default;
  ~RunDirectory();
  RunDirectory(const RunDirectory&) = delete;
  RunDirectory& operator=(const RunDirectory&) = delete;

  int handle = -1;
  std::string path;  // the directory's name when it was opened
};

// Makes `directory` the one that names are resolved in (nullptr for the
// process's own) and returns the one it replaces. A run installs its own
// for its life and puts the previous one back at its end.
RunDirectory* useRunDirectory(RunDirectory* directory);

// The working directory's handle, opened once and kept while the working
// directory stays the one at `path`; the error of its opening, if any.
[[nodiscard]] std::optional<ErrorNumber> tryWorkingDirectory(const std::string& path, int& handle);

}  // namespace runtime::files::detail
