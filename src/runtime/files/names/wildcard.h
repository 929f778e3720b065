// Matching a file name against a pattern with "*" (any run of characters)
// and "?" (any one character), letter case kept.
#pragma once

#include <string_view>

namespace runtime::files::detail {

bool hasWildcard(std::string_view pattern);
bool matchesWildcard(std::string_view pattern, std::string_view name);

}  // namespace runtime::files::detail
