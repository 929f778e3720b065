#include "entry/binary_output.h"

#include <regex>

namespace entry_test {

std::string withAddressMasked(std::string output) {
  static const std::regex address(" at address [0-9A-F]{4}:[0-9A-F]{4}\r\n");
  return std::regex_replace(output, address, " at address XXXX:XXXX\r\n");
}

}  // namespace entry_test
