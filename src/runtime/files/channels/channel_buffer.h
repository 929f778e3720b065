// The buffer of a channel: where it lies in memory, and how it is freed.
#pragma once

#include <cstddef>
#include <memory>

namespace runtime::files::detail {

// Frees a channel's buffer, whose bytes start `offset` bytes into what was
// allocated.
struct BufferRelease {
  size_t offset = 0;
  void operator()(char* bytes) const { delete[](bytes - offset); }
};
using Buffer = std::unique_ptr<char[], BufferRelease>;

// A buffer of `size` bytes, or an empty one when there is no memory. Its
// bytes start half a page past a page boundary. Reads of a file land in it
// at file offsets that are mostly multiples of a page, and the system's copy
// into memory runs at a third of its speed when the destination lies just
// past the source within a page; half a page away it runs at full speed.
Buffer allocateBuffer(size_t size);

}  // namespace runtime::files::detail
