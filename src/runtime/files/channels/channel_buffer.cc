/*
 * Allocates a spare page and shifts the start within it, keeping the shift in the deleter so that
 * delete[] gets the original pointer.
 */
#include "channel_buffer.h"

#include <cstdint>
#include <new>

namespace runtime::files::detail {

Buffer allocateBuffer(size_t size) {
  constexpr size_t kPage = 4096;
  constexpr size_t kHalfPage = kPage / 2;
  char* raw = new (std::nothrow) char[size + kPage];
  if (raw == nullptr) return Buffer(nullptr, BufferRelease{});
  const auto address = reinterpret_cast<uintptr_t>(raw);
  // An address 3000 bytes into its page gives 3144: 3000 + 3144 = 4096 + 2048.
  const size_t offset = (kHalfPage - address % kPage + kPage) % kPage;
  return Buffer(raw + offset, BufferRelease{offset});
}

}  // namespace runtime::files::detail
