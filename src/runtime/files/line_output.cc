// Writing a channel: line output into the buffer, written out block by block.
#include <cstring>

#include "block_io.h"
#include "channel_table.h"
#include "files.h"
#include "runtime/errors/runtime_error.h"

namespace runtime::files {
namespace {

using detail::Channel;

constexpr char kLineEnd[] = {13, 10};

}  // namespace

void lineOutput(int16_t channel, std::string_view text, std::source_location where) {
  Channel* open = &detail::channelIn(channel, detail::Mode::kWriting, errors::kBadFileMode, where);
  // The common line fits the room left and is one copy.
  if (text.size() + sizeof kLineEnd < open->capacity - open->writing.waiting) {
    char* end = open->buffer.get() + open->writing.waiting;
    if (!text.empty()) std::memcpy(end, text.data(), text.size());
    std::memcpy(end + text.size(), kLineEnd, sizeof kLineEnd);
    open->writing.waiting += text.size() + sizeof kLineEnd;
    return;
  }
  detail::put(channel, *open, text.data(), text.size(), where);
  detail::put(channel, *open, kLineEnd, sizeof kLineEnd, where);
}

}  // namespace runtime::files
