// File names as the file services take them: checked as the caller wrote
// them, then made absolute against the current directory, so that every
// system call gets the same full name for the same file.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace runtime::files::detail {

enum class Wildcards : bool { kRefused, kAllowed };

// 0 with `absolute` set, or the number of the run-time error that refuses
// the name: 64 for a forbidden character, a refused wildcard or a name
// over the path limit, 68 for a drive letter, 76 when the current
// directory cannot be found.
int resolveName(std::string_view name, Wildcards wildcards, std::string& absolute);

// The same, raising the error as called from `where`.
std::string resolvedName(std::string_view name, Wildcards wildcards, std::source_location where);

// The directory part of an absolute name ("/" for a file in the root).
std::string parentOf(const std::string& absolute);
// The last component of an absolute name (empty for the root itself).
std::string_view lastComponentOf(const std::string& absolute);

}  // namespace runtime::files::detail
