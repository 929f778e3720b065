/*
 * Reduces the raw command tail to the text the day count is read from.
 */
#include "praven.h"
#include "runtime/numbers/ascii.h"

namespace praven {

std::string normaliseCommandTail(std::string_view tail) {
  size_t start = tail.find_first_not_of(' ');
  if (start == std::string_view::npos) return {};
  tail.remove_prefix(start);
  // The length 2 keeps the NUL in the set; with no match, npos takes the whole rest.
  std::string text(tail.substr(0, tail.find_first_of(std::string_view("\r\0", 2))));
  for (char& c : text) c = runtime::asciiUpper(c);
  return text;
}

}  // namespace praven
