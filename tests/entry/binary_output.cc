/*
 * Finds address labels in captured output and overwrites the nine characters after them when
 * isAddress accepts their form and CR LF follows, so reports from different builds compare equal.
 */
#include "entry/binary_output.h"

#include <string_view>

namespace entry_test {

bool isAddress(std::string_view text) {
  if (text.size() != 9 || text[4] != ':') return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i == 4) continue;
    const char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

std::string withAddressMasked(std::string output) {
  const std::string_view label = " at address ";
  for (size_t at = output.find(label); at != std::string::npos; at = output.find(label, at + 1)) {
    const size_t address = at + label.size();
    if (output.compare(address + 9, 2, "\r\n") == 0 &&
        isAddress(std::string_view(output).substr(address, 9))) {
      // Nine characters replace nine, so the text behind them keeps its position.
      output.replace(address, 9, "XXXX:XXXX");
    }
  }
  return output;
}

}  // namespace entry_test
