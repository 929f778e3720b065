// The parts of an absolute name: the directory that holds it, and its last
// component.
#pragma once

#include <string>
#include <string_view>

namespace runtime::files::detail {

// The directory part of an absolute name ("/" for a file in the root).
inline std::string parentOf(const std::string& absolute) {
  const size_t slash = absolute.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return absolute.substr(0, slash);
}

// The last component of an absolute name (empty for the root itself).
inline std::string_view lastComponentOf(const std::string& absolute) {
  const size_t slash = absolute.rfind('/');
  if (slash == std::string::npos) return absolute;
  return std::string_view(absolute).substr(slash + 1);
}

}  // namespace runtime::files::detail
