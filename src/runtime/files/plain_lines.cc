#include "plain_lines.h"

#include "line_bytes.h"
#include "line_reader.h"

namespace runtime::files::detail {

size_t plainLinesAt(Channel& channel, size_t at, size_t carried) {
  if (channel.ruledBlock == channel.blocksRead) return 0;
  if (channel.plainBlock == channel.blocksRead && at < channel.plainEnd && carried == 0) {
    return channel.plainEnd - at;  // the rest of lines checked before
  }
  const char* data = channel.buffer.get() + at;
  const size_t plain = throughLastLineEnd(data, channel.fill - at);
  if (plain > 0 && verbatimLines(data, plain, carried, kLongestLine)) {
    channel.plainBlock = channel.blocksRead;
    channel.plainEnd = at + plain;
    return plain;
  }
  channel.ruledBlock = channel.blocksRead;
  return 0;
}

}  // namespace runtime::files::detail
