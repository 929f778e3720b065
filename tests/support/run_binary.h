// Runs the built praven binary as a user would: in a given directory, with
// standard input from /dev/null and standard output captured.
#pragma once

#include <sys/types.h>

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

struct SpawnResult {
  int status = 0;  // as waitpid gives it
  std::string output;
};

// Runs `words` (the first looked up on PATH) in `directory` with
// `environment` as its whole environment: standard input from /dev/null,
// standard output captured, standard error into `errorFile` (inherited
// when empty).
SpawnResult spawnCaptured(std::vector<std::string> words, const std::string& directory,
                          std::vector<std::string> environment, const std::string& errorFile = {});

// Starts `words` (the first a path) in `directory` without waiting for it:
// standard input and output on /dev/null, the test's own environment and
// standard error. The process's id; throws when it cannot start.
pid_t spawnInBackground(std::vector<std::string> words, const std::string& directory);

// Waits for `pid` to end: its exit code, or 1000 + the number of the
// signal that ended it.
int waitForExit(pid_t pid);

// The path of the built binary.
const char* pravenBinary();

}  // namespace testing_support
