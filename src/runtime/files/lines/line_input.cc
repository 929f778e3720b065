// Reading a channel: the end-of-file test and line input.
#include <cstring>
#include <new>

#include "line_bytes.h"
#include "line_reader.h"
#include "line_rules.h"
#include "lines.h"
#include "runtime/errors/runtime_error.h"
#include "runtime/files/channels/block_io.h"
#include "runtime/files/channels/channel_table.h"

namespace runtime::files {
namespace {

using detail::Channel;

// Whether a byte is waiting at the channel's position, reading the next
// block when the buffer is used up. False at the physical end.
bool byteWaiting(Channel& channel, std::source_location where) {
  return channel.reading.position < channel.reading.fill || detail::readMore(channel, 0, where);
}

void append(std::string& line, const char* bytes, size_t count, std::source_location where) {
  if (count > detail::kLongestLine - line.size()) raise(errors::kIllegalFunctionCall, where);
  line.append(bytes, count);
}

// Appends the bytes but their NULs; the count appended.
size_t appendWithoutNuls(std::string& line, const char* bytes, size_t count,
                         std::source_location where) {
  const size_t before = line.size();
  if (std::memchr(bytes, detail::kNul, count) == nullptr) {
    append(line, bytes, count, where);
    return count;
  }
  line.append(bytes, count);
  line.resize(before + detail::moveWithoutNuls(line.data() + before, line.data() + before, count));
  if (line.size() > detail::kLongestLine) raise(errors::kIllegalFunctionCall, where);
  return line.size() - before;
}

// Gathers one line into `line`; the first byte is known to be waiting.
void gatherLine(Channel& channel, std::string& line, std::source_location where) {
  detail::LineState state = detail::LineState::kLineStart;
  for (;;) {
    // The physical end ends the line.
    if (!byteWaiting(channel, where)) return;
    const char* data = channel.buffer.get();
    if (state != detail::LineState::kAfterReturn) {
      // A stretch of the line up to its next 10, 13 or 26, NULs dropped.
      const size_t start = channel.reading.position;
      const size_t run = detail::findLineByte({data + start, channel.reading.fill - start});
      if (run > 0) {
        const size_t kept = appendWithoutNuls(line, data + start, run, where);
        // Dropped NULs leave the state as it was, but for a line start.
        if (kept > 0 || state == detail::LineState::kLineStart) state = detail::LineState::kInLine;
        channel.reading.position += run;
        if (channel.reading.position == channel.reading.fill) continue;
      }
    }
    const char byte = data[channel.reading.position];
    const detail::LineStep step = detail::lineStep(byte, state);
    state = step.next;
    switch (step.action) {
      case detail::LineAction::kKeep: append(line, &byte, 1, where); [[fallthrough]];
      case detail::LineAction::kDrop:
      case detail::LineAction::kEndLine: ++channel.reading.position; break;
      case detail::LineAction::kTakeLineFeed: ++channel.reading.position; return;
      case detail::LineAction::kLeave: return;
      case detail::LineAction::kEndFile:
        channel.dataRemains = false;
        channel.reading.endMarkMet = true;
        return;
    }
  }
}

}  // namespace

namespace detail {

bool noDataRemains(Channel& channel, std::source_location where) {
  if (!channel.dataRemains) return true;
  if (!byteWaiting(channel, where)) return true;
  // A byte 26 stays where it is; the end it makes is final too.
  if (channel.buffer[channel.reading.position] == kEndMark) {
    channel.dataRemains = false;
    channel.reading.endMarkMet = true;
    return true;
  }
  return false;
}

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
  Channel& reader = detail::channelIn(channel, detail::Mode::kReading, errors::kBadFileMode, where);
  return detail::noDataRemains(reader, where) ? -1 : 0;
}

void lineInput(int16_t channel, std::string& line, std::source_location where) {
  Channel& reader =
      detail::channelIn(channel, detail::Mode::kReading, errors::kInputPastEndOfFile, where);
  if (detail::noDataRemains(reader, where)) raise(errors::kInputPastEndOfFile, where);
  detail::readLine(reader, line, where);
}

}  // namespace runtime::files
