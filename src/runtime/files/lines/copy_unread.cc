// Copying, byte for byte, what a byte 26 kept the line rules from reading.
//
// Line input takes a byte 26 for the end of the file and never reads past
// it. A file being rewritten must not lose what lies behind one, so the
// bytes from the 26 on go to the new file unchanged. A lone 26 at the very
// end is the old end-of-file mark and is dropped, as line input drops it.
#include "line_rules.h"
#include "lines.h"
#include "runtime/files/channels/block_io.h"
#include "runtime/files/channels/channel_table.h"

namespace runtime::files {
void copyUnread(int16_t source, int16_t target, std::source_location where) {
  detail::Channel& in =
      detail::channelIn(source, detail::Mode::kReading, errors::kBadFileMode, where);
  detail::Channel& out =
      detail::channelIn(target, detail::Mode::kWriting, errors::kBadFileMode, where);
  detail::ReadState& reading = in.reading;
  // Reading stopped at a byte 26, which is still in the buffer.
  if (!reading.endMarkMet || reading.position == reading.fill) return;
  // The line rules took the file for ended; what lies behind the mark is
  // read on as it stands, up to the physical end.
  in.dataRemains = true;
  if (reading.fill - reading.position == 1) {
    // Only the 26 is left in the buffer: it is the last byte unless the
    // file goes on.
    if (!detail::readMore(in, 0, where)) return;
    static constexpr char kMark = detail::kEndMark;
    detail::put(target, out, {&kMark, 1}, where);
  }
  do {
    detail::put(target, out, {in.buffer.get() + reading.position, reading.fill - reading.position},
                where);
  } while (detail::readMore(in, 0, where));
}

}  // namespace runtime::files
