// The names the tests give system calls, and the names strace gives them on
// the architecture the tests are built for. Where a 32-bit system has a
// call of its own for large files (fcntl64, _llseek, ftruncate64,
// fstatfs64), the tests name the call as a 64-bit system does, and the
// trace and the injections are translated at the edge.
#pragma once

#include <string>

namespace faults {

// The tests' name of a call that strace logged as `traced`.
std::string commonCallName(const std::string& traced);

// The name strace knows the call `common` by here, for an injection.
std::string tracedCallName(const std::string& common);

}  // namespace faults
