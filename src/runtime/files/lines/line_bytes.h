// The bytes that the line rules treat specially, and the block-at-a-time
// searches over them that line input, the line search and the bulk copy
// use: the first special byte, whether a block is plain CR LF lines, and
// where the line search's quick skip stops. Each search comes in the
// vector widths the processor offers (line_bytes.cc); all give the same
// answer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "line_rules.h"

namespace runtime::files::detail {

inline constexpr std::array<bool, 256> kSpecialBytes = [] {
  std::array<bool, 256> special{};
  for (size_t byte = 0; byte < special.size(); ++byte) {
    special[byte] = isSpecialByte(static_cast<char>(static_cast<uint8_t>(byte)));
  }
  return special;
}();

// The index of the first special byte in `bytes`, or its size.
size_t findSpecialByte(std::string_view bytes);

// The index of the first 10, 13 or 26 in `bytes`, or its size: where a
// stretch of a line, NULs dropped, ends.
size_t findLineByte(std::string_view bytes);

// Moves the `count` bytes at `from` to `to` (at most `from`), NULs left
// out; the count of bytes moved.
size_t moveWithoutNuls(char* to, const char* from, size_t count);

// The widths in which the searches run; the widest one that the processor
// runs is chosen when the program first asks.
enum class VectorWidth : uint8_t { kScalar, kSse2, kAvx2 };

// Whether this processor runs the given width.
bool runsVectorWidth(VectorWidth width);

// Whether `block` is whole lines that the line rules copy unchanged:
// no NUL or 26, every 13 followed by a 10 and every 10 preceded by a 13,
// so each line ends in 13 10 and nothing else in it is special, and no
// line is longer than `longest` (the first line counts `carried`
// characters more). It fails otherwise, leaving the exact rules to decide. The block
// holds at least 2 bytes and ends in 13 10. Checked in `width`, which the
// processor must run.
bool verbatimLinesIn(VectorWidth width, std::string_view block, size_t carried, size_t longest);
// verbatimLinesIn in the widest width this processor runs.
bool verbatimLines(std::string_view block, size_t carried, size_t longest);

// Whether `bytes` may lie inside plain CR LF lines: every byte but the
// last keeps the rule with the byte after it (no NUL or 26, a 13 has a 10
// after it and a 10 a 13 before it), and every whole stretch of `stretch`
// such bytes, counted from the start, holds a 13. In the widest width
// this processor runs.
bool plainStretches(std::string_view bytes, size_t stretch);

// Where the line search's quick skip must stop in `data`, which begins at a
// line start: the first byte that breaks plain CR LF lines (a NUL, a 26, a
// 13 without a 10 after it, a 10 without a 13 before it; the first byte
// counts as coming after a line end), or the first place where `text`
// begins. The vector forms look for the text's first, second and last
// bytes together and compare the whole text only where all three stand, so
// that a byte of it that recurs often does not stop the scan.
// A 13 in the last byte is not judged: its 10 is not in the data. The size
// of `data` when there is no such place. `text` is not empty, and its first
// and last bytes are ordinary. Checked in `width`, which the processor must
// run.
size_t skipStopIn(VectorWidth width, std::string_view data, std::string_view text);
// skipStopIn in the widest width this processor runs.
size_t skipStop(std::string_view data, std::string_view text);

// The length of `bytes` up to and including their last 13 10; 0 when they
// hold none.
size_t throughLastLineEnd(std::string_view bytes);

}  // namespace runtime::files::detail
