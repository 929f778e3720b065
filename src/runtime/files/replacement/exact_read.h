// A read of a file's bytes that must come whole: the checks that compare
// what a file holds with what the run read or wrote.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/platform/system_error.h"

namespace runtime::files::detail {

// Reads exactly `size` bytes at `offset` through `handle`; false when the
// file holds fewer there now or the read fails, and then, where the read
// itself failed, `failed` (if given) takes its error.
[[nodiscard]] bool readExactly(int handle, uint64_t offset, char* buffer, size_t size,
                               SystemError* failed = nullptr);

}  // namespace runtime::files::detail
