// The life of a run: start-up, the main module, and the end, normal or by a
// run-time error.
#pragma once

#include <functional>
#include <source_location>
#include <string>

namespace runtime {

// The main module, given the command tail: the program's arguments joined
// by single blanks.
using MainModule = std::function<void(const std::string& commandTail)>;

// Runs the start-up checks, then `mainModule` in the main module's scope,
// and ends the run. Returns the process's exit code: 0 for the normal end,
// the error's number after a run-time error report, 1 after a start-up
// failure.
int runProgram(int argc, char** argv, const MainModule& mainModule);

// Closes every open channel and ends the run with exit code 0.
[[noreturn]] void normalEnd(std::source_location where = std::source_location::current());

}  // namespace runtime
