// The check that a block is plain CR LF lines, which the bulk copy keeps as
// they stand and the take-over of late lines appends unchanged: it must
// accept every such block whose lines the line rules allow, the longest
// ones included, and nothing that the rules would change, in every vector
// width and wherever a line falls against the check's stretches.
#include <cstddef>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "runtime/files/lines/line_bytes.h"
#include "runtime/files/lines/line_reader.h"
#include "runtime/files/lines/line_rules.h"

namespace runtime::files::detail {
namespace {

// The rule as stated, byte by byte by the line rules: from a line start
// (or inside a line `carried` characters long) every byte is kept where it
// stands, every line ends at a 13 whose 10 goes with it, no line is longer
// than `longest`, and the block ends at a line start. A 10 kept inside a
// line is not plain, and left to the rules as well.
bool plainByTheRules(std::string_view block, size_t carried, size_t longest) {
  LineState state = carried > 0 ? LineState::kInLine : LineState::kLineStart;
  size_t length = carried;
  for (const char byte : block) {
    const LineStep step = lineStep(byte, state);
    switch (step.action) {
      case LineAction::kKeep:
        if (byte == kLineFeed || ++length > longest) return false;
        break;
      case LineAction::kEndLine: break;
      case LineAction::kTakeLineFeed: length = 0; break;
      default: return false;  // a byte dropped, a 10 added, the end of the file
    }
    state = step.next;
  }
  return state == LineState::kLineStart;
}

std::vector<VectorWidth> widths() {
  constexpr VectorWidth kWidths[] = {VectorWidth::kScalar, VectorWidth::kSse2, VectorWidth::kAvx2};
  static_assert(std::size(kWidths) == static_cast<size_t>(VectorWidth::kAvx2) + 1);
  std::vector<VectorWidth> runnable;
  for (VectorWidth width : kWidths) {
    if (runsVectorWidth(width)) runnable.push_back(width);
  }
  return runnable;
}

// Every width gives `want`, and so does the rule as stated.
void expectVerbatim(std::string_view block, size_t carried, bool want) {
  ASSERT_EQ(plainByTheRules(block, carried, kLongestLine), want) << "the table is wrong";
  for (VectorWidth width : widths()) {
    EXPECT_EQ(verbatimLinesIn(width, block, carried, kLongestLine), want)
        << "width " << static_cast<int>(width);
  }
  EXPECT_EQ(verbatimLines(block, carried, kLongestLine), want);
}

// How the long line of a case ends, or what it holds.
enum class Shape {
  kPlain,       // its characters, then 13 10
  kWithNuls,    // its characters with NULs among them (the length counts without them), 13 10
  kReturnOnly,  // its characters, then a 13 alone: the rules add the 10
  kFeedOnly,    // its characters, then a 10 alone: the line goes on past it
};

// A line of `length` characters (NULs not counted) shaped as `shape`.
std::string longLine(size_t length, Shape shape) {
  std::string line(length, 'L');
  for (size_t i = 0; i < line.size(); i += 97) line[i] = static_cast<char>('a' + i % 26);
  switch (shape) {
    case Shape::kPlain: return line + "\r\n";
    case Shape::kWithNuls:
      for (size_t at : {length, length / 2, size_t{1}}) line.insert(at, 1, '\0');
      return line + "\r\n";
    case Shape::kReturnOnly: return line + "\r";
    case Shape::kFeedOnly: return line + "\n";
  }
  return line;
}

TEST(VerbatimLines, LongLinesUpToTheLongestTheRulesAllow) {
  const struct {
    Shape shape;
    const char* name;
  } shapes[] = {{Shape::kPlain, "plain"},
                {Shape::kWithNuls, "with NULs"},
                {Shape::kReturnOnly, "13 only"},
                {Shape::kFeedOnly, "10 only"}};
  const size_t lengths[] = {16383, 16384, 16385, 20000, 32000, 32766, 32767};
  // Where the long line starts: the block's first line, with or without
  // characters carried from the block before; or after short lines, at
  // places on both sides of the check's stretches.
  const size_t shortLinesBefore[] = {0, 1, 3, 1000, 1365, 1366, 2730, 2731};
  const std::string shortLine = "short line\r\n";  // 12 bytes
  for (const auto& shape : shapes) {
    for (const size_t length : lengths) {
      for (const size_t before : shortLinesBefore) {
        for (const size_t carried : {size_t{0}, size_t{5}}) {
          std::string block;
          for (size_t i = 0; i < before; ++i) block += shortLine;
          block += longLine(length, shape.shape);
          block += shortLine;
          const size_t longLength = length + (before == 0 ? carried : 0);
          const bool want = shape.shape == Shape::kPlain && longLength <= kLongestLine;
          SCOPED_TRACE(std::string(shape.name) + ", " + std::to_string(length) +
                       " characters after " + std::to_string(before) + " short lines, " +
                       std::to_string(carried) + " carried");
          expectVerbatim(block, carried, want);
        }
      }
    }
  }
}

// Two long lines in one block, each just within the longest or just past
// it, in either order: the one too long is found wherever it stands.
TEST(VerbatimLines, EachLongLineOfABlockIsMeasured) {
  for (const size_t first : {size_t{32766}, size_t{32767}}) {
    for (const size_t second : {size_t{32766}, size_t{32767}}) {
      const std::string block = longLine(first, Shape::kPlain) + longLine(second, Shape::kPlain);
      SCOPED_TRACE(std::to_string(first) + " then " + std::to_string(second));
      expectVerbatim(block, 0, first <= kLongestLine && second <= kLongestLine);
    }
  }
}

// Random blocks of long and short lines with the odd special byte: every
// width agrees with the rule as stated.
TEST(VerbatimLines, RandomBlocksAgreeWithTheRules) {
  std::mt19937 random(36);
  using namespace std::string_literals;
  const std::string specials = "\r\n\0\x1a"s;
  for (int round = 0; round < 400; ++round) {
    std::string block;
    const int lines = 1 + static_cast<int>(random() % 6);
    for (int i = 0; i < lines; ++i) {
      const size_t length = random() % 2 == 0 ? random() % 100 : 16000 + random() % 17000;
      std::string line(length, 'x');
      if (random() % 8 == 0 && length > 0) line[random() % length] = specials[random() % 4];
      block += line + "\r\n";
    }
    const size_t carried = random() % 3 == 0 ? random() % 2000 : 0;
    SCOPED_TRACE(round);
    expectVerbatim(block, carried, plainByTheRules(block, carried, kLongestLine));
  }
}

}  // namespace
}  // namespace runtime::files::detail
