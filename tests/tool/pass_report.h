// What the pass prints when it stops, as the tests compare it: the report
// with its code address blanked out.
#pragma once

#include <string>

namespace testing_support {

// The output with the address of its report written as XXXX:XXXX, after
// checking its form.
inline std::string withoutAddress(std::string output) {
  size_t at = output.find(" at address ");
  if (at == std::string::npos) return output;
  size_t address = at + 12;
  if (output.size() < address + 9) return output;
  for (size_t i = 0; i < 9; ++i) {
    char c = output[address + i];
    bool ok = i == 4 ? c == ':' : ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
    if (!ok) return output;
  }
  output.replace(address, 9, "XXXX:XXXX");
  return output;
}

// The report of `message` in the main module, between its line ends.
inline std::string report(const std::string& message) {
  return "\r\n" + message + " in module PRAVEN   at address XXXX:XXXX\r\n";
}

}  // namespace testing_support
