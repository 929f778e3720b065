// The text screen the tool writes to, kept in memory: 25 rows of 40 or 80
// cells, a cursor, and the colour attribute of new characters.
//
// The rules of what goes where (line breaking, scrolling of rows 1 to 24,
// clearing, colours) live here once, whatever shows the result: a terminal
// follows the model through a ScreenListener, and with output redirected
// the model still takes colour and clear screen.
#pragma once

#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace runtime::console {

inline constexpr int kRows = 25;
inline constexpr int kScrollingRows = 24;  // row 25 never scrolls
inline constexpr uint8_t kStartAttribute = 0x07;

struct Cell {
  char character = ' ';
  uint8_t attribute = kStartAttribute;
};

// Told of every visible change, in order, so that a terminal can show it.
class ScreenListener {
 public:
  virtual ~ScreenListener() = default;
  virtual void shown(char character, uint8_t attribute) = 0;
  virtual void lineEnded() = 0;
  virtual void cleared(uint8_t attribute) = 0;
};

// Whether an item of `length` characters must start on a fresh row when the
// next character would go to `column` of a row `width` wide. Shared by the
// screen and by redirected output, which counts its own column.
bool needsLineEndFirst(size_t length, int column, int width);

// The attribute byte of a colour pair that passed the range check: the
// foreground in bits 0 to 3, the background in bits 4 to 6, and bit 7 for a
// foreground of 16 or more, which blinks.
uint8_t attributeOf(int foreground, int background);

class Screen {
 public:
  // `width` is 40 or 80 (anything else gives 80). `row` and `column` are
  // where the system left the cursor; values out of range are pulled in.
  explicit Screen(int width = 80, int row = 1, int column = 1);

  void setListener(ScreenListener* listener) { listener_ = listener; }

  // The screen's contents at start, as the system left them.
  void fillRow(int row, std::string_view text, uint8_t attribute);

  // One print item in the current attribute: a fresh row first when it does
  // not fit, then its characters.
  void printItem(std::string_view text);
  // Characters in `attribute` without the fit check, wrapping only when a
  // row is full: the run's own reports.
  void writeCharacters(std::string_view text, uint8_t attribute);
  void lineEnd();
  void clear();
  // Raises 5 "Illegal function call", changing nothing, for a foreground
  // outside 0 to 31 or a background outside 0 to 15.
  void setColour(std::optional<int16_t> foreground, std::optional<int16_t> background,
                 std::source_location where);

  [[nodiscard]] int width() const { return width_; }
  [[nodiscard]] int row() const { return row_; }
  [[nodiscard]] int column() const { return column_; }  // width + 1 when the row is full
  [[nodiscard]] int foreground() const { return foreground_; }
  [[nodiscard]] int background() const { return background_; }
  [[nodiscard]] uint8_t attribute() const { return attribute_; }
  // Rows and columns count from 1.
  [[nodiscard]] const Cell& cell(int row, int column) const;
  [[nodiscard]] std::string rowText(int row) const;

 private:
  void beginOperation();
  void put(char character, uint8_t attribute);
  void newLine();
  void scrollTextArea();
  Cell& at(int row, int column);
  [[nodiscard]] size_t index(int row, int column) const;  // clamped into the screen

  int width_;
  int row_;
  int column_;
  bool startsOnBottomRow_;
  int foreground_ = 7;
  int background_ = 0;
  uint8_t attribute_ = kStartAttribute;
  std::vector<Cell> cells_;
  ScreenListener* listener_ = nullptr;
};

}  // namespace runtime::console
