// The ASCII letters a to z folded to upper case, every other byte left as
// it is: how the run-time reads the command line and the letters of
// numbers, whatever the locale says.
#pragma once

namespace runtime {

constexpr char asciiUpper(char ch) {
  return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
}

}  // namespace runtime
