// Writing a channel: line output into the buffer, written out block by block.
#include <cstring>

#include "line_rules.h"
#include "lines.h"
#include "runtime/errors/runtime_error.h"
#include "runtime/files/channels/block_io.h"
#include "runtime/files/channels/channel_table.h"

namespace runtime::files {

void lineOutput(int16_t channel, std::string_view text, std::source_location where) {
  using detail::kLineEnd;
  detail::Channel& writer =
      detail::channelIn(channel, detail::Mode::kWriting, errors::kBadFileMode, where);
  detail::WriteState& out = writer.writing;
  // The common line fits the room left and is one copy.
  if (text.size() + kLineEnd.size() < writer.capacity - out.waiting) {
    char* end = writer.buffer.get() + out.waiting;
    if (!text.empty()) std::memcpy(end, text.data(), text.size());
    std::memcpy(end + text.size(), kLineEnd.data(), kLineEnd.size());
    out.waiting += text.size() + kLineEnd.size();
    return;
  }
  detail::put(channel, writer, text, where);
  detail::put(channel, writer, kLineEnd, where);
}

}  // namespace runtime::files
