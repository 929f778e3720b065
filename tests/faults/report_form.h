// The form of a run-time error report in redirected output, read without
// knowing the address: "\r\n<text> in module PRAVEN   at address
// XXXX:XXXX\r\n" with upper-case hexadecimal digits.
#pragma once

#include <cctype>
#include <optional>
#include <string>
#include <string_view>

namespace faults {

inline constexpr std::string_view kAtAddress = " at address ";

// Whether `text` begins with four upper-case hexadecimal digits, a colon
// and four more.
inline bool startsWithAddress(std::string_view text) {
  if (text.size() < 9) return false;
  for (size_t i = 0; i < 9; ++i) {
    char c = text[i];
    bool hex = std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F');
    if (i == 4 ? c != ':' : !hex) return false;
  }
  return true;
}

// The output with every address of a report written as "####:####".
inline std::string maskAddresses(std::string output) {
  for (size_t at = output.find(kAtAddress); at != std::string::npos;
       at = output.find(kAtAddress, at + 1)) {
    size_t digits = at + kAtAddress.size();
    if (startsWithAddress(std::string_view(output).substr(digits)))
      output.replace(digits, 9, "####:####");
  }
  return output;
}

struct Report {
  std::string text;  // the error's message
  size_t end = 0;    // just past its closing line end
};

// The report of the main module that begins at `at`, if one does.
inline std::optional<Report> reportAt(const std::string& output, size_t at) {
  static constexpr std::string_view kTail = " in module PRAVEN   at address ";
  if (output.compare(at, 2, "\r\n") != 0) return std::nullopt;
  size_t tail = output.find(kTail, at + 2);
  if (tail == std::string::npos) return std::nullopt;
  std::string text = output.substr(at + 2, tail - at - 2);
  if (text.find_first_of("\r\n") != std::string::npos) return std::nullopt;
  size_t digits = tail + kTail.size();
  if (!startsWithAddress(std::string_view(output).substr(digits))) return std::nullopt;
  if (output.compare(digits + 9, 2, "\r\n") != 0) return std::nullopt;
  return Report{text, digits + 11};
}

}  // namespace faults
