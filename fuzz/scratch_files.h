// Files for the targets that go through real channels: one scratch
// directory per process, in memory where the system has it (every close
// syncs its file), removed at exit.
#pragma once

#include <string>

namespace fuzzing {

const std::string& scratchDirectory();
void writeBytes(const std::string& path, const std::string& bytes);
std::string readBytes(const std::string& path);

}  // namespace fuzzing
