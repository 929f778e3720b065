// Console output that waits: the lines printed one after another go out in
// one write, when the run next reads a file, pauses, waits for a key or
// ends; what does not end a line waits for the rest of it.
#pragma once

#include <string_view>

namespace runtime::pending_output {

// Adds `bytes` to what waits.
void add(std::string_view bytes);
// Writes what ends a line, keeping a line not yet ended.
void flushLines();
// Writes everything that waits.
void flush();

}  // namespace runtime::pending_output
