// The main module PRAVEN: trims "quolex.log" to the runs of its last N days.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace praven {

// The program's entry: reads the day count from the command tail and shows
// the usage text (count 0) or runs the trimming pass.
void PRAVEN(const std::string& commandTail);

// The command tail as the entry reads it: leading blanks removed, cut at the
// first CR or NUL, a to z upper-cased.
std::string normaliseCommandTail(std::string_view tail);

// Rewrites "quolex.log" from the first run started `dayCount` days before
// today. Never returns: it ends the run.
[[noreturn]] void trimLog(int32_t dayCount);

}  // namespace praven
