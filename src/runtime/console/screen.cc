/*
 * Keeps a grid of characters and attributes with a cursor, and tells an optional listener what is
 * shown. Printing, clearing and colour setting first call beginOperation, which settles the
 * starting row; text then goes through put, and row changes through newLine, which scrolls the
 * text area when the cursor is at its end. The listener hears of characters, line ends and clears,
 * but not of colour changes, fillRow or that first move.
 */
#include "screen.h"

#include <algorithm>

#include "runtime/errors/runtime_error.h"

namespace runtime::console {

bool needsLineEndFirst(size_t length, int column, int width) {
  if (column == 1) return false;
  // The room left in the row; none when the column is past the width.
  int room = std::max(0, width - (column - 1));
  // With width 80 and column 71 the room is 10: 10 characters stay on the row, 11 start a new one.
  // From 256 characters on, the room no longer matters.
  return length > static_cast<size_t>(room) || length >= 256;
}

uint8_t attributeOf(int foreground, int background) {
  // Foreground 17 on background 9 gives 0x01 | 0x10 | 0x80 = 0x91: the top bit carries the blink,
  // and backgrounds 8 to 15 fold onto 0 to 7.
  unsigned byte = static_cast<unsigned>(foreground % 16) |
                  (static_cast<unsigned>(background % 8) << 4) | (foreground >= 16 ? 0x80u : 0u);
  return static_cast<uint8_t>(byte);
}

Screen::Screen(int width, int row, int column)
    : width_(width == 40 ? 40 : 80),
      row_(std::clamp(row, 1, kRows)),
      column_(std::clamp(column, 1, width_ + 1)),
      startsOnBottomRow_(row_ == kRows),
      cells_(static_cast<size_t>(kRows * width_)) {}

void Screen::fillRow(int row, std::string_view text, uint8_t attribute) {
  for (int column = 1; column <= width_; ++column) {
    size_t index = static_cast<size_t>(column - 1);
    at(row, column) = Cell{index < text.size() ? text[index] : ' ', attribute};
  }
}

void Screen::printItem(std::string_view text) {
  beginOperation();
  if (needsLineEndFirst(text.size(), column_, width_)) newLine();
  for (char c : text) put(c, attribute_);
}

void Screen::writeCharacters(std::string_view text, uint8_t attribute) {
  beginOperation();
  for (char c : text) put(c, attribute);
}

void Screen::lineEnd() {
  beginOperation();
  newLine();
}

void Screen::clear() {
  beginOperation();
  std::fill(cells_.begin(), cells_.end(), Cell{' ', attribute_});
  row_ = 1;
  column_ = 1;
  if (listener_) listener_->cleared(attribute_);
}

void Screen::setColour(std::optional<int16_t> foreground, std::optional<int16_t> background,
                       std::source_location where) {
  beginOperation();
  if (foreground && (*foreground < 0 || *foreground > 31)) {
    raise(errors::kIllegalFunctionCall, where);
  }
  if (background && (*background < 0 || *background > 15)) {
    raise(errors::kIllegalFunctionCall, where);
  }
  // Both values have passed their checks by now, so a refused pair changes neither setting.
  if (foreground) foreground_ = *foreground;
  if (background) background_ = *background;
  attribute_ = attributeOf(foreground_, background_);
}

const Cell& Screen::cell(int row, int column) const { return cells_[index(row, column)]; }

std::string Screen::rowText(int row) const {
  std::string text;
  for (int column = 1; column <= width_; ++column) text += cell(row, column).character;
  return text;
}

void Screen::beginOperation() {
  // A cursor left on the bottom row, which never scrolls, is moved into the
  // text area before the run's first output. Only the model moves: a
  // terminal has no bottom row of that kind.
  if (!startsOnBottomRow_) return;
  startsOnBottomRow_ = false;
  scrollTextArea();
  row_ = kScrollingRows;
}

void Screen::put(char character, uint8_t attribute) {
  // The wrap waits for the next character: 80 characters on an 80-column row leave the cursor at
  // 81, and a lineEnd then ends that row without adding a blank one.
  if (column_ > width_) newLine();
  at(row_, column_) = Cell{character, attribute};
  ++column_;
  if (listener_) listener_->shown(character, attribute);
}

void Screen::newLine() {
  if (row_ >= kScrollingRows) {
    scrollTextArea();
    row_ = kScrollingRows;
  } else {
    ++row_;
  }
  column_ = 1;
  if (listener_) listener_->lineEnded();
}

void Screen::scrollTextArea() {
  auto rowStart = [this](int row) { return cells_.begin() + (row - 1) * width_; };
  // The ranges overlap, which std::copy allows because the target starts before the source.
  std::copy(rowStart(2), rowStart(kScrollingRows + 1), rowStart(1));
  std::fill(rowStart(kScrollingRows), rowStart(kScrollingRows + 1), Cell{' ', attribute_});
}

Cell& Screen::at(int row, int column) { return cells_[index(row, column)]; }

size_t Screen::index(int row, int column) const {
  // A position off the grid takes the nearest edge cell, so a cursor waiting at width_ + 1 maps to
  // the last column.
  row = std::clamp(row, 1, kRows);
  column = std::clamp(column, 1, width_);
  return static_cast<size_t>((row - 1) * width_ + (column - 1));
}

}  // namespace runtime::console
