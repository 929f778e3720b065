// Reading a channel: the end-of-file test and line input.
#include <new>

#include "runtime/errors/runtime_error.h"
#include "runtime/files/block_io.h"
#include "runtime/files/channel_table.h"
#include "runtime/files/files.h"
#include "runtime/files/line_bytes.h"
#include "runtime/files/line_reader.h"

namespace runtime::files {
namespace {

using detail::Channel;

// Whether a byte is waiting at the channel's position, reading the next
// block when the buffer is used up. False at the physical end.
bool byteWaiting(Channel& channel, std::source_location where) {
  return channel.position < channel.fill || detail::refill(channel, where);
}

// Whether the next read meets the end of the file: the physical end, or a
// byte 26, which stays where it is. Either way the end is final.
bool atEnd(Channel& channel, std::source_location where) {
  if (!channel.dataRemains) return true;
  if (!byteWaiting(channel, where)) return true;
  if (channel.buffer[channel.position] == detail::kEndOfFile) {
    channel.dataRemains = false;
    return true;
  }
  return false;
}

void append(std::string& line, const char* bytes, size_t count, std::source_location where) {
  if (count > detail::kLongestLine - line.size()) raise(errors::kIllegalFunctionCall, where);
  line.append(bytes, count);
}

// Gathers one line into `line`; the first byte is known to be waiting.
void gatherLine(Channel& channel, std::string& line, std::source_location where) {
  // A 13 right after one or more 10s belongs to the line; a dropped NUL in
  // between changes nothing.
  bool afterLineFeed = false;
  for (;;) {
    if (!byteWaiting(channel, where)) return;
    const char* data = channel.buffer.get();
    const size_t start = channel.position;
    const size_t run = detail::findSpecialByte(data + start, channel.fill - start);
    if (run > 0) {
      append(line, data + start, run, where);
      afterLineFeed = false;
      channel.position += run;
      if (channel.position == channel.fill) continue;
    }
    const char special = data[channel.position];
    switch (special) {
      case detail::kNul: ++channel.position; break;
      case detail::kLineFeed:
        append(line, &special, 1, where);
        ++channel.position;
        afterLineFeed = true;
        break;
      case detail::kCarriageReturn:
        ++channel.position;
        if (afterLineFeed) {
          append(line, &special, 1, where);
          afterLineFeed = false;
          break;
        }
        // The line ends; a line feed right after goes with it, anything
        // else is left for the next read.
        if (byteWaiting(channel, where)) {
          const char next = channel.buffer[channel.position];
          if (next == detail::kLineFeed) ++channel.position;
          if (next == detail::kEndOfFile) channel.dataRemains = false;
        }
        return;
      default:  // 26: the end of the file, never consumed
        channel.dataRemains = false;
        return;
    }
  }
}

}  // namespace

namespace detail {

bool atEndOfData(Channel& channel, std::source_location where) { return atEnd(channel, where); }

void readLine(Channel& channel, std::string& line, std::source_location where) {
  line.clear();  // keeps the capacity, so a copy loop allocates only for its longest line
  try {
    gatherLine(channel, line, where);
  } catch (const std::bad_alloc&) {
    raise(errors::kOutOfStringSpace, where);
  }
}

}  // namespace detail

int16_t endOfFile(int16_t channel, std::source_location where) {
  Channel& open = detail::channelIn(channel, detail::Mode::kReading, errors::kBadFileMode, where);
  return atEnd(open, where) ? -1 : 0;
}

void lineInput(int16_t channel, std::string& line, std::source_location where) {
  Channel& open =
      detail::channelIn(channel, detail::Mode::kReading, errors::kInputPastEndOfFile, where);
  if (atEnd(open, where)) raise(errors::kInputPastEndOfFile, where);
  detail::readLine(open, line, where);
}

}  // namespace runtime::files
