/*
 * Builds a C-style argument vector and runs a main module on it within the calling process.
 */
#include "support/run_in_process.h"

#include "tool/praven.h"

namespace testing_support {

int runInProcess(const runtime::MainModule& mainModule, std::vector<std::string> arguments) {
  // Comes before the pointers are taken, since inserting moves the strings they point into.
  arguments.insert(arguments.begin(), "praven");
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (std::string& word : arguments) argv.push_back(word.data());
  argv.push_back(nullptr);
  return runtime::runProgram(static_cast<int>(arguments.size()), argv.data(), mainModule);
}

int runPassInProcess() { return runInProcess(praven::PRAVEN, {"30"}); }

}  // namespace testing_support
