// Reading the process table's small text files (/proc/PID/status, fdinfo,
// comm and the like) and the fields of their "Name:\tvalue" lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace runtime::proc_text {

// The file `name` under the directory handle `directory`, whole up to
// 16 KiB; empty when it cannot be read (a process that ended, a file the
// run may not read).
[[nodiscard]] std::string readSmall(int directory, const char* name);

// The text after "`field`:" on a line of its own in `text`, up to the
// line's end (its leading blanks kept); nothing when there is no such line.
[[nodiscard]] std::optional<std::string> fieldOf(std::string_view text, std::string_view field);

}  // namespace runtime::proc_text
