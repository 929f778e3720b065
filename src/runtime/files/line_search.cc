// Skipping lines up to the first that holds a text.
//
// Read one by one, dropped lines still cost a copy and a search each. In a
// block of plain CR LF lines (checked at once, as the bulk copy does) a line
// is exactly what lies between two line ends, so one search over the block
// finds the first line holding the text, and every line before it is
// dropped unread. Anything else in a block is read by the line rules.
#include <cstring>

#include "channel_table.h"
#include "files.h"
#include "line_bytes.h"
#include "line_reader.h"
#include "plain_lines.h"
#include "runtime/errors/runtime_error.h"

namespace runtime::files {
namespace {

using detail::Channel;

// In the plain lines data[0, size), the line holding the first `text`:
// where it starts and how long it is without its line end. False when no
// line holds it. The text must not hold a 13 or a 10.
bool findLineWith(const char* data, size_t size, std::string_view text, size_t& start,
                  size_t& length) {
  const size_t at = detail::findText(data, size, text.data(), text.size());
  if (at == size) return false;
  const void* before = memrchr(data, detail::kLineFeed, at);
  start = before ? static_cast<size_t>(static_cast<const char*>(before) - data) + 1 : 0;
  const void* end = std::memchr(data + at, detail::kCarriageReturn, size - at);
  length = static_cast<size_t>(static_cast<const char*>(end) - data) - start;
  return true;
}

bool holdsLineEnd(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

bool skipToLineContaining(int16_t channel, std::string_view text, std::string& line,
                          std::source_location where) {
  Channel* open =
      &detail::channelIn(channel, detail::Mode::kReading, errors::kInputPastEndOfFile, where);

  const bool shortcut = !text.empty() && !holdsLineEnd(text);
  while (!detail::atEndOfData(*open, where)) {
    // Here a line starts, and the buffer holds at least one byte of it.
    if (shortcut) {
      if (const size_t plain = detail::plainLinesAt(*open, open->position, 0)) {
        const char* data = open->buffer.get() + open->position;
        size_t start = 0;
        size_t length = 0;
        if (findLineWith(data, plain, text, start, length)) {
          line.assign(data + start, length);
          open->position += start + length + 2;
          return true;
        }
        open->position += plain;
        continue;
      }
    }
    detail::readLine(*open, line, where);
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace runtime::files
