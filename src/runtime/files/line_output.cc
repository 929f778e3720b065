// Writing a channel: line output into the buffer, written out block by block.
#include <cstring>

#include "runtime/errors/runtime_error.h"
#include "runtime/files/block_io.h"
#include "runtime/files/channel.h"
#include "runtime/files/files.h"

namespace runtime::files {
namespace {

using detail::Channel;

constexpr char kLineEnd[] = {13, 10};

// Puts bytes into the buffer, writing it out each time it fills.
void put(int16_t number, Channel& channel, const char* bytes, size_t count,
         std::source_location where) {
  while (count > 0) {
    const size_t room = channel.capacity - channel.fill;
    const size_t part = count < room ? count : room;
    std::memcpy(channel.buffer.get() + channel.fill, bytes, part);
    channel.fill += part;
    bytes += part;
    count -= part;
    if (channel.fill == channel.capacity) detail::writeOutOrStop(number, channel, where);
  }
}

}  // namespace

void lineOutput(int16_t channel, std::string_view text, std::source_location where) {
  Channel* open = detail::findChannel(channel);
  if (!open) raise(errors::kBadFileNameOrNumber, where);
  if (open->mode != detail::Mode::kWriting) raise(errors::kBadFileMode, where);
  // The common line fits the room left and is one copy.
  if (text.size() + sizeof kLineEnd < open->capacity - open->fill) {
    char* end = open->buffer.get() + open->fill;
    if (!text.empty()) std::memcpy(end, text.data(), text.size());
    std::memcpy(end + text.size(), kLineEnd, sizeof kLineEnd);
    open->fill += text.size() + sizeof kLineEnd;
    return;
  }
  put(channel, *open, text.data(), text.size(), where);
  put(channel, *open, kLineEnd, sizeof kLineEnd, where);
}

}  // namespace runtime::files
