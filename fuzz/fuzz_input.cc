/*
 * Reports a broken property on stderr, then aborts so the fuzzer stops.
 */
#include "fuzz_input.h"

#include <cstdio>
#include <cstdlib>

namespace fuzzing {

void propertyFailed(const char* what) {
  std::fprintf(stderr, "property failed: %s\n", what);
  std::abort();
}

}  // namespace fuzzing
