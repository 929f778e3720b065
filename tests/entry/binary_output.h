// Reading the built binary's output in the entry's tests: the code address
// of a report differs with the build, so it is checked for its form only.
#pragma once

#include <string>
#include <string_view>

namespace entry_test {

// Four upper-case hexadecimal digits, a colon and four more.
bool isAddress(std::string_view text);

// `output` with every " at address " followed by four upper-case
// hexadecimal digits, a colon, four more and CR LF shown as XXXX:XXXX. An
// address of any other form stays, so that the comparison fails.
std::string withAddressMasked(std::string output);

// The redirected report of a run-time error raised in the main module.
inline std::string report(const std::string& message) {
  return "\r\n" + message + " in module PRAVEN   at address XXXX:XXXX\r\n";
}

}  // namespace entry_test
