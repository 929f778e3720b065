// The line rules, in one step: what one byte of a channel does to the line
// being read, given what came before it. Line input, the line search and
// the bulk copy all read by this step; their shortcuts (runs of ordinary
// bytes, blocks of plain CR LF lines) only skip places where it would keep
// every byte anyway.
#pragma once

#include <cstdint>
#include <string_view>

namespace runtime::files::detail {

inline constexpr char kNul = 0;
inline constexpr char kLineFeed = 10;
inline constexpr char kCarriageReturn = 13;
// The end mark: line input takes a byte 26 for the end of the file.
inline constexpr char kEndMark = 26;

// What line output ends each line with.
inline constexpr std::string_view kLineEnd = "\r\n";

// What the bytes read so far leave open for the next one.
enum class LineState : uint8_t {
  kLineStart,      // nothing of a line read yet
  kInLine,         // a line in progress, its last byte kept not a 10
  kAfterLineFeed,  // right after one or more 10s (dropped NULs between change nothing)
  kAfterReturn,    // right after a 13 that ends the line: the next byte settles its 10
};

enum class LineAction : uint8_t {
  kDrop,          // consumed, not part of the line (a NUL)
  kKeep,          // consumed, part of the line
  kEndLine,       // a 13: consumed, not part of the line, which ends with it
  kTakeLineFeed,  // a 10 after the line-ending 13: consumed with it; the line is complete
  kLeave,         // the line is complete, and this byte is left for the next read
  kEndFile,       // a 26: never consumed; the file ends for good, and a line in progress with it
};

struct LineStep {
  LineAction action;
  LineState next;
  friend constexpr bool operator==(LineStep, LineStep) = default;
};

// The step for `byte` in `state`. The physical end of the file, which no
// byte stands for, ends a line in progress (any state but kLineStart) as a
// 26 does.
constexpr LineStep lineStep(char byte, LineState state) {
  if (byte == kEndMark) return {LineAction::kEndFile, state};
  if (state == LineState::kAfterReturn) {
    return {byte == kLineFeed ? LineAction::kTakeLineFeed : LineAction::kLeave,
            LineState::kLineStart};
  }
  switch (byte) {
    case kNul:
      return {LineAction::kDrop, state == LineState::kLineStart ? LineState::kInLine : state};
    case kLineFeed: return {LineAction::kKeep, LineState::kAfterLineFeed};
    case kCarriageReturn:
      // A 13 right after a 10 belongs to the line.
      if (state == LineState::kAfterLineFeed) return {LineAction::kKeep, LineState::kInLine};
      return {LineAction::kEndLine, LineState::kAfterReturn};
    default: return {LineAction::kKeep, LineState::kInLine};
  }
}

// Whether the step does more than keep `byte` inside a line, in every
// state but kAfterReturn (where each byte is looked at alone): the bytes
// that a run of ordinary ones stops at.
constexpr bool isSpecialByte(char byte) {
  constexpr LineStep kOrdinary{LineAction::kKeep, LineState::kInLine};
  return lineStep(byte, LineState::kLineStart) != kOrdinary ||
         lineStep(byte, LineState::kInLine) != kOrdinary ||
         lineStep(byte, LineState::kAfterLineFeed) != kOrdinary;
}

}  // namespace runtime::files::detail
