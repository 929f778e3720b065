// File names as the file services take them: checked as the caller wrote
// them, then made absolute against the current directory, so that every
// system call gets the same full name for the same file.
#pragma once

#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "runtime/errors/runtime_error.h"

namespace runtime::files::detail {

enum class Wildcards : bool { kRefused, kAllowed };

// A name as the system is given it. The absolute name tells the file
// apart; a file that lies in the working directory is reached by its last
// component within that directory, held open for the run, so that a rename
// of the directory or of any directory above it cannot send a call
// elsewhere. Any other file is reached by its absolute name.
struct ResolvedName {
  std::string absolute;
  int directory = -1;  // the working directory's handle, for a file in it
  std::string local;   // what the system is given along with `directory`
};

// The run-time error that refuses the name, if any, else the name in
// `resolved`: 64 for a forbidden character, a refused wildcard or a name
// over the path limit, 68 for a drive letter, 76 when the current
// directory cannot be found.
[[nodiscard]] std::optional<ErrorNumber> tryResolveName(std::string_view name, Wildcards wildcards,
                                                        ResolvedName& resolved);

// The working directory as the system gives it, asked for once where
// several names are resolved together.
struct CurrentDirectory {
  bool asked = false;
  bool known = false;
  std::string path;
};

// As above, with the working directory that `current` holds, or asked for
// and kept there.
[[nodiscard]] std::optional<ErrorNumber> tryResolveName(std::string_view name, Wildcards wildcards,
                                                        ResolvedName& resolved,
                                                        CurrentDirectory& current);

// The same, raising the error as called from `where`.
ResolvedName resolveName(std::string_view name, Wildcards wildcards, std::source_location where);

}  // namespace runtime::files::detail
