// Runs the built praven binary as a user would: in a given directory, with
// standard input from /dev/null and standard output captured.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

struct RunResult {
  int exitCode = -1;  // -1 when the process did not exit normally
  std::string output;
};

// `arguments` are passed as separate words after the program name.
RunResult runPraven(const std::vector<std::string>& arguments, const std::string& directory,
                    const std::vector<std::string>& extraEnvironment = {});

// The path of the built binary.
const char* pravenBinary();

}  // namespace testing_support
