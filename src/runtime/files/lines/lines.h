// Lines on an open channel.
//
// Lines end in CR LF on output. On input a CR ends a line (with the LF that
// follows it), a lone LF is part of the line, NUL bytes are dropped and a
// byte 26 ends the file. Every failure is a run-time error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

namespace runtime::files {

// -1 when no data remains on a channel open for reading, 0 otherwise.
int16_t endOfFile(int16_t channel, std::source_location where = std::source_location::current());
// The next line, without its line end, into `line`.
void lineInput(int16_t channel, std::string& line,
               std::source_location where = std::source_location::current());
// The text, then CR LF.
void lineOutput(int16_t channel, std::string_view text,
                std::source_location where = std::source_location::current());

// Which lines a skip hands out: those that hold `text` and whose field,
// the `fieldLength` bytes after the first `text` in the line (fewer where
// the line ends sooner), is shorter than `alwaysBelow` or equals `field`,
// a byte of `field` whose bit is set in `anyAt` matching any byte. By
// default every line that holds the text.
struct LineFilter {
  std::string_view text;
  std::string_view field;
  size_t fieldLength = 0;
  size_t alwaysBelow = static_cast<size_t>(-1);
  uint32_t anyAt = 0;

  // Whether a line in which `afterText` follows the first `text` is handed
  // out.
  [[nodiscard]] bool handsOut(std::string_view afterText) const {
    const std::string_view got = afterText.substr(0, fieldLength);
    if (got.size() < alwaysBelow) return true;
    if (got.size() != field.size()) return false;
    for (size_t i = 0; i < got.size(); ++i) {
      if (got[i] != field[i] && (i >= 32 || (anyAt >> i & 1) == 0)) return false;
    }
    return true;
  }
};

// Reads lines from `channel` as line input would, dropping each that the
// filter does not hand out, and delivers the first that it does into
// `line`. False when the file ends first; `line` then holds no line.
[[nodiscard]] bool skipToLineContaining(
    int16_t channel, const LineFilter& filter, std::string& line,
    std::source_location where = std::source_location::current());
// The same for every line that holds `text`.
[[nodiscard]] bool skipToLineContaining(
    int16_t channel, std::string_view text, std::string& line,
    std::source_location where = std::source_location::current());

// Copies every line that remains on `source` to `target`, exactly as a loop
// of the end-of-file test, line input and line output would, without
// handing the lines out one by one. Its failures are those of that loop.
void copyLines(int16_t source, int16_t target,
               std::source_location where = std::source_location::current());

// After line input has met a byte 26 on `source`: copies that byte and
// everything after it to `target` unchanged, unless the 26 is the last
// byte of the file. Nothing when the file ended without one.
void copyUnread(int16_t source, int16_t target,
                std::source_location where = std::source_location::current());

}  // namespace runtime::files
