/*
 * Finds how much of the buffered block can be taken as plain lines, and stores either verdict with
 * the current `blocksRead`, so that it lapses once that count changes.
 */
#include "plain_lines.h"

#include "line_bytes.h"
#include "line_reader.h"

namespace runtime::files::detail {

size_t plainLinesAt(Channel& channel, size_t at, size_t carried) {
  if (channel.reading.ruledBlock == channel.reading.blocksRead) return 0;
  // Carried characters lengthen the first line, perhaps past the limit, so the stored answer
  // serves only without them.
  if (channel.reading.plainBlock == channel.reading.blocksRead && at < channel.reading.plainEnd &&
      carried == 0) {
    return channel.reading.plainEnd - at;  // the rest of lines checked before
  }
  const char* data = channel.buffer.get() + at;
  const size_t plain = throughLastLineEnd({data, channel.reading.fill - at});
  if (plain > 0 && verbatimLines({data, plain}, carried, kLongestLine)) {
    channel.reading.plainBlock = channel.reading.blocksRead;
    // With `at` 100 and 50 plain bytes this is 150; a later call at 120 then gets 30.
    channel.reading.plainEnd = at + plain;
    return plain;
  }
  // A block without any line end lands here too.
  channel.reading.ruledBlock = channel.reading.blocksRead;
  return 0;
}

}  // namespace runtime::files::detail
