/*
 * Turns print items into the bytes to send, while a simulated column decides where lines break.
 */
#include "redirected_output.h"

#include "screen.h"

namespace runtime::console {

std::string RedirectedOutput::printItem(std::string_view text) {
  std::string bytes;
  if (needsLineEndFirst(text.size(), column_, width_)) bytes = lineEnd();
  bytes += characters(text);
  return bytes;
}

std::string RedirectedOutput::characters(std::string_view text) {
  advance(text.size());
  return std::string(text);
}

std::string RedirectedOutput::lineEnd() {
  column_ = 1;
  return "\r\n";
}

void RedirectedOutput::advance(size_t count) {
  // Compared before the narrowing cast, so a huge count cannot overflow: from column 250, 3
  // characters give 253, 5 or more give 255.
  size_t left = static_cast<size_t>(kLastColumn - column_);
  column_ = count >= left ? kLastColumn : column_ + static_cast<int>(count);
}

}  // namespace runtime::console
