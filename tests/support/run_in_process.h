// A main module run in the test's own process, as the binary runs it, on
// whatever platform the test has installed.
#pragma once

#include <string>
#include <vector>

#include "runtime/run/program.h"

namespace testing_support {

// Runs `mainModule` as the command line "praven" followed by `arguments`
// would; the run's exit code.
int runInProcess(const runtime::MainModule& mainModule, std::vector<std::string> arguments);

// `praven 30`: the entry and the trimming pass of the last 30 days.
int runPassInProcess();

}  // namespace testing_support
