// Runs of the binary under strace from a test: the leak checker of a
// sanitizer build cannot work under a tracer, so it is turned off for the
// children this process starts from here on.
#pragma once

#include <cstdlib>
#include <string>

namespace testing_support {

inline void withoutLeakCheckerInChildren() {
  const char* options = std::getenv("ASAN_OPTIONS");
  std::string value = options != nullptr && *options != '\0' ? std::string(options) + ":" : "";
  setenv("ASAN_OPTIONS", (value + "detect_leaks=0").c_str(), 1);
}

}  // namespace testing_support
