// Printed output while standard output is not the console: the bytes go
// out as they are, and a column count of its own stands in for the cursor,
// so that items break into lines as they would on the screen.
#pragma once

#include <string>
#include <string_view>

namespace runtime::console {

class RedirectedOutput {
 public:
  explicit RedirectedOutput(int width = 80) : width_(width) {}

  // The bytes that show a print item: a line end first when the item does
  // not fit in what is left of the line. Never a break inside the item.
  std::string printItem(std::string_view text);
  // The bytes of the run's own reports, without the fit check.
  std::string characters(std::string_view text);
  std::string lineEnd();

  [[nodiscard]] int column() const { return column_; }

 private:
  void advance(size_t count);

  // The count stops at 255, and a column that far is past any width, so
  // an over-long line still breaks as one that ends there would.
  static constexpr int kLastColumn = 255;

  int width_;
  int column_ = 1;
};

}  // namespace runtime::console
