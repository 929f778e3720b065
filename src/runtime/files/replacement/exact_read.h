// A read of a file's bytes that must come whole: the checks that compare
// what a file holds with what the run read or wrote.
#pragma once

#include <cstddef>
#include <cstdint>

namespace runtime::files::detail {

// Reads exactly `size` bytes at `offset` through `handle`; false when the
// file holds fewer there now or the read fails.
[[nodiscard]] bool readExactly(int handle, uint64_t offset, char* buffer, size_t size);

}  // namespace runtime::files::detail
