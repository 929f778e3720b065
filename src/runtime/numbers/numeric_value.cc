/*
 * Picks the radix or the decimal reader by the first character after the leading blanks.
 */
#include "numeric_value.h"

#include "number_reading.h"

namespace runtime {

double numericValue(std::string_view text, std::source_location where) {
  using namespace number_reading;
  size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t' || text[start] == '\n'))
    ++start;
  if (start == text.size()) return 0.0;
  // Passed on uncut: readRadix applies kWindow itself, after any "H" or "O".
  if (text[start] == '&') return readRadix(text.substr(start + 1), where);
  return readDecimal(text.substr(start, kWindow), where);
}

}  // namespace runtime
