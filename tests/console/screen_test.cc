// The screen model: line breaking, scrolling, colours and clearing.
#include "runtime/console/screen.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/numbers/decimal_text.h"
#include "support/error_of.h"

namespace {

using runtime::console::Screen;

// Passed wherever setColour wants the caller's location; these tests check only the error number,
// so one shared value will do.
const std::source_location here = std::source_location::current();

// rowText returns the whole row with its trailing blanks, so expected text has to be filled up to
// the same width.
std::string padded(std::string text, size_t width = 80) {
  text.resize(width, ' ');
  return text;
}

// Rows labelled "row 1" to "row 25", so that a scroll shows which moved.
Screen labelledScreen(int row, int column) {
  // Filling the rows leaves the cursor where it is placed here, which the scroll tests rely on.
  Screen screen(80, row, column);
  for (int r = 1; r <= runtime::console::kRows; ++r) {
    screen.fillRow(r, "row " + std::to_string(r), 0x07);
  }
  return screen;
}

// printedForm supplies the spaces around 30, so the row shows the same text as the redirected
// line.
TEST(Screen, ProgressLineFromItsPiecesFillsOneRow) {
  Screen screen;
  screen.printItem("KEEPING LAST ");
  screen.printItem(runtime::printedForm(30));
  screen.printItem(" DAYS...");
  screen.lineEnd();
  EXPECT_EQ(screen.rowText(1), padded("KEEPING LAST  30  DAYS..."));
  EXPECT_EQ(screen.row(), 2);
  EXPECT_EQ(screen.column(), 1);
}

TEST(Screen, FullWidthTextWithLineEndLeavesNoBlankRow) {
  Screen screen;
  const std::string full(80, 'x');
  screen.printItem(full);
  // Column 81 means that the cursor waits past the last cell. The move to the next row is put off
  // until a character needs it, so the line end that follows goes down one row, not two.
  EXPECT_EQ(screen.column(), 81);  // the row is full
  screen.lineEnd();
  screen.printItem("next");
  EXPECT_EQ(screen.rowText(1), full);
  EXPECT_EQ(screen.rowText(2), padded("next"));
}

struct FitCase {
  int width;
  int column;     // where the item starts
  size_t length;  // of the item
  bool breaks;    // a line end comes first
};

// The item breaks when column - 1 + length exceeds the width, unless it is empty or starts in
// column 1. From column 40, 39 + 41 fills the row exactly, while 39 + 42 goes to the next one.
TEST(Screen, ItemGoesToTheNextRowWhenItDoesNotFit) {
  const FitCase cases[] = {
      {80, 75, 10, true},  {80, 75, 6, false}, {80, 75, 7, true},  {80, 1, 80, false},
      {80, 80, 1, false},  {80, 2, 80, true},  {80, 81, 0, false}, {80, 81, 1, true},
      {40, 35, 6, false},  {40, 35, 7, true},  {40, 41, 1, true},  {40, 1, 40, false},
      {80, 40, 41, false}, {80, 40, 42, true},
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "width " << c.width << " column " << c.column << " length " << c.length);
    // Row 5 is far enough from the bottom that a break just moves to row 6 and nothing scrolls.
    Screen screen(c.width, 5, c.column);
    screen.printItem(std::string(c.length, 'x'));
    const int row = c.breaks ? 6 : 5;
    const int start = c.breaks ? 1 : c.column;
    EXPECT_EQ(screen.row(), row);
    EXPECT_EQ(screen.column(), start + static_cast<int>(c.length));
    // An empty item draws nothing, and in one case it starts at column 81, where there is no cell
    // to look at.
    if (c.length > 0) {
      EXPECT_EQ(screen.cell(row, start).character, 'x');
    }
    // The item moves as a whole: no part of it may be left behind in the old row.
    if (c.breaks) {
      EXPECT_EQ(screen.rowText(5), std::string(static_cast<size_t>(c.width), ' '));
    }
  }
}

// An item that starts in column 1 gets no line end first, however long it is. 80 characters fill
// row 1 and the other 20 leave the cursor at column 21 of row 2.
TEST(Screen, ItemLongerThanARowWrapsInsideIt) {
  Screen screen;
  screen.printItem(std::string(100, 'x'));
  EXPECT_EQ(screen.rowText(1), std::string(80, 'x'));
  EXPECT_EQ(screen.rowText(2), padded(std::string(20, 'x')));
  EXPECT_EQ(screen.row(), 2);
  EXPECT_EQ(screen.column(), 21);
}

// writeCharacters makes no fit check: printItem would have moved all of ABC to row 4, since 78 + 3
// is 81, but here only C goes there.
TEST(Screen, CharacterWrittenIntoAFullRowGoesToTheNextRow) {
  Screen screen(80, 3, 79);
  screen.writeCharacters("ABC", 0x07);
  EXPECT_EQ(screen.cell(3, 79).character, 'A');
  EXPECT_EQ(screen.cell(3, 80).character, 'B');
  EXPECT_EQ(screen.cell(4, 1).character, 'C');
  EXPECT_EQ(screen.column(), 2);
}

TEST(Screen, LineEndBelowRow24MovesDownWithoutScrolling) {
  Screen screen = labelledScreen(23, 7);
  screen.lineEnd();
  EXPECT_EQ(screen.row(), 24);
  EXPECT_EQ(screen.column(), 1);
  EXPECT_EQ(screen.rowText(1), padded("row 1"));
  EXPECT_EQ(screen.rowText(24), padded("row 24"));
}

// Row 24 is the last one that scrolls. The blank row that comes in takes the current colour, 0x21
// for 1 on 2, while row 25 keeps both its text and its old attribute.
TEST(Screen, LineEndOnRow24ScrollsRowsOneTo24AndLeavesRow25) {
  Screen screen = labelledScreen(24, 7);
  screen.setColour(1, 2, here);
  screen.lineEnd();
  EXPECT_EQ(screen.row(), 24);
  EXPECT_EQ(screen.column(), 1);
  EXPECT_EQ(screen.rowText(1), padded("row 2"));
  EXPECT_EQ(screen.rowText(23), padded("row 24"));
  EXPECT_EQ(screen.rowText(24), padded(""));
  for (int column = 1; column <= 80; ++column) {
    EXPECT_EQ(screen.cell(24, column).attribute, 0x21) << column;
  }
  EXPECT_EQ(screen.rowText(25), padded("row 25"));
  EXPECT_EQ(screen.cell(25, 1).attribute, 0x07);
}

// A cursor that starts on row 25 stays there until something is printed. Then rows 1 to 24 scroll
// up once and the cursor goes to row 24 in the same column, so X lands in column 10 after nine
// blanks.
TEST(Screen, CursorOnRow25AtStartMovesUpBeforeTheFirstOutput) {
  Screen screen = labelledScreen(25, 10);
  EXPECT_EQ(screen.row(), 25);  // nothing has happened yet
  screen.printItem("X");
  EXPECT_EQ(screen.rowText(1), padded("row 2"));
  EXPECT_EQ(screen.rowText(24), padded(std::string(9, ' ') + "X"));
  EXPECT_EQ(screen.rowText(25), padded("row 25"));
  EXPECT_EQ(screen.row(), 24);
  EXPECT_EQ(screen.column(), 11);
  // The cursor is on row 24 by now, so a second item must not scroll again: row 1 still shows "row
  // 2".
  screen.printItem("Y");  // only once
  EXPECT_EQ(screen.rowText(1), padded("row 2"));
}

struct ColourCase {
  int foreground;
  int background;
  int error;          // 0 when the pair is accepted
  uint8_t attribute;  // when accepted
};

TEST(Screen, ColourRangesAndAttributeByte) {
  // The attribute is the foreground's low four bits, the background's low three bits moved up by
  // 4, and 0x80 for a foreground of 16 or more. So 31 on 15 gives 0x0F, 0x70 and 0x80, together
  // 0xFF, and background 8 gives the same byte as 0.
  const ColourCase cases[] = {
      {30, 0, 0, 0x8E}, {7, 0, 0, 0x07},  {7, 15, 0, 0x77},  {7, 7, 0, 0x77},     {31, 15, 0, 0xFF},
      {16, 0, 0, 0x80}, {15, 8, 0, 0x0F}, {0, 0, 0, 0x00},   {32, 0, 5, 0},       {-1, 0, 5, 0},
      {7, 16, 5, 0},    {7, -1, 5, 0},    {-32768, 0, 5, 0}, {32767, 32767, 5, 0}};
  for (const ColourCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.foreground << " on " << c.background);
    Screen screen;
    // 14 on 1 makes 0x1E, which no accepted case produces, so a refused call that changed the
    // colour would show.
    screen.setColour(14, 1, here);
    int error = testing_support::errorOf([&] {
      screen.setColour(static_cast<int16_t>(c.foreground), static_cast<int16_t>(c.background),
                       here);
    });
    EXPECT_EQ(error, c.error);
    if (c.error == 0) {
      EXPECT_EQ(screen.attribute(), c.attribute);
      // The settings come back as they were given: background 15 is still 15, though the attribute
      // holds only 7 of it.
      EXPECT_EQ(screen.foreground(), c.foreground);
      EXPECT_EQ(screen.background(), c.background);
    } else {  // nothing changes
      EXPECT_EQ(screen.attribute(), 0x1E);
      EXPECT_EQ(screen.foreground(), 14);
      EXPECT_EQ(screen.background(), 1);
    }
  }
}

// The first call makes 0xBE. Background 4 alone turns it into 0xCE, and foreground 2 alone into
// 0x42, which also ends the blinking because that belongs to the foreground number.
TEST(Screen, OmittedColourKeepsItsSetting) {
  Screen screen;
  screen.setColour(30, 3, here);
  screen.setColour(std::nullopt, 4, here);
  EXPECT_EQ(screen.attribute(), 0xCE);
  screen.setColour(2, std::nullopt, here);
  EXPECT_EQ(screen.attribute(), 0x42);
  // Leaving out one colour does not spare the other its range check, and the failed calls change
  // neither.
  EXPECT_EQ(testing_support::errorOf([&] { screen.setColour(std::nullopt, 16, here); }), 5);
  EXPECT_EQ(testing_support::errorOf([&] { screen.setColour(40, std::nullopt, here); }), 5);
  EXPECT_EQ(screen.attribute(), 0x42);
}

TEST(Screen, NewCharactersTakeTheColourAndOldOnesKeepTheirs) {
  Screen screen;
  screen.printItem("A");
  screen.setColour(30, 0, here);
  screen.printItem("B");
  EXPECT_EQ(screen.cell(1, 1).attribute, 0x07);
  EXPECT_EQ(screen.cell(1, 2).attribute, 0x8E);
}

// Clearing covers row 25 too, unlike scrolling. 18 on 5 gives 0x80, 0x50 and 0x02, together 0xD2.
TEST(Screen, ClearBlanksEveryCellInTheCurrentAttribute) {
  Screen screen = labelledScreen(12, 30);
  screen.setColour(18, 5, here);
  screen.clear();
  for (int row = 1; row <= runtime::console::kRows; ++row) {
    for (int column = 1; column <= 80; ++column) {
      const runtime::console::Cell& cell = screen.cell(row, column);
      // ASSERT ends the test at the first wrong cell, where EXPECT could report every one of the
      // 80 columns in each row.
      ASSERT_EQ(cell.character, ' ') << row << "," << column;
      ASSERT_EQ(cell.attribute, 0xD2) << row << "," << column;
    }
  }
  EXPECT_EQ(screen.row(), 1);
  EXPECT_EQ(screen.column(), 1);
  EXPECT_EQ(screen.foreground(), 18);
  EXPECT_EQ(screen.background(), 5);
}

}  // namespace
