// Copying, byte for byte, what a byte 26 kept the line rules from reading.
//
// Line input takes a byte 26 for the end of the file and never reads past
// it. A file being rewritten must not lose what lies behind one, so the
// bytes from the 26 on go to the new file unchanged. A lone 26 at the very
// end is the old end-of-file mark and is dropped, as line input drops it.
#include "block_io.h"
#include "channel_table.h"
#include "files.h"
#include "line_rules.h"

namespace runtime::files {
namespace {

using detail::Channel;

// Reads the next block of the file into the whole buffer; false at its
// physical end. The line rules took the file for ended, so the channel's
// own refill would read nothing more.
bool readOn(Channel& channel, std::source_location where) {
  channel.reading.position = 0;
  channel.reading.fill = detail::readBlock(channel, 0, channel.capacity, where);
  return channel.reading.fill > 0;
}

}  // namespace

void copyUnread(int16_t source, int16_t target, std::source_location where) {
  Channel& in = detail::channelIn(source, detail::Mode::kReading, errors::kBadFileMode, where);
  Channel& out = detail::channelIn(target, detail::Mode::kWriting, errors::kBadFileMode, where);
  // Reading stopped at a byte 26, which is still in the buffer.
  if (!in.reading.endMarkMet || in.reading.position == in.reading.fill) return;
  if (in.reading.fill - in.reading.position == 1) {
    // Only the 26 is left in the buffer: it is the last byte unless the
    // file goes on.
    if (!readOn(in, where)) {
      in.reading.position = in.reading.fill = 0;
      return;
    }
    static constexpr char kEndMark = detail::kEndOfFile;
    detail::put(target, out, {&kEndMark, 1}, where);
  }
  do {
    detail::put(target, out,
                {in.buffer.get() + in.reading.position, in.reading.fill - in.reading.position},
                where);
  } while (readOn(in, where));
  in.reading.position = in.reading.fill = 0;
}

}  // namespace runtime::files
