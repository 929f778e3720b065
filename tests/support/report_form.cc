/*
 * Builds, masks and parses the text of run-time error reports around one fixed layout, so that
 * writing and reading share the same constants. An expected text from report() already carries the
 * masked address, so real output has to go through maskAddresses before the two can be equal.
 * reportAt needs the unmasked output, since '#' is not accepted as a hexadecimal digit.
 */
#include "support/report_form.h"

#include <utility>

#include "runtime/errors/messages.h"

namespace testing_support {
namespace {

constexpr std::string_view kAtAddress = " at address ";
constexpr std::string_view kInMainModule = " in module PRAVEN   at address ";
constexpr std::string_view kLineEnd = "\r\n";
constexpr size_t kAddressSize = 9;

bool endsLineAt(const std::string& output, size_t at) {
  return output.compare(at, kLineEnd.size(), kLineEnd) == 0;
}

}  // namespace

bool startsWithAddress(std::string_view text) {
  if (text.size() < kAddressSize) return false;
  for (size_t i = 0; i < kAddressSize; ++i) {
    const char c = text[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    if (i == 4 ? c != ':' : !hex) return false;
  }
  return true;
}

bool isAddress(std::string_view text) {
  return text.size() == kAddressSize && startsWithAddress(text);
}

std::string maskAddresses(std::string output) {
  // The mask is as long as an address, nine characters, so replacing in place shifts nothing and
  // the search can go on from at + 1.
  for (size_t at = output.find(kAtAddress); at != std::string::npos;
       at = output.find(kAtAddress, at + 1)) {
    const size_t digits = at + kAtAddress.size();
    if (startsWithAddress(std::string_view(output).substr(digits)) &&
        endsLineAt(output, digits + kAddressSize)) {
      output.replace(digits, kAddressSize, kMaskedAddress);
    }
  }
  return output;
}

std::string report(runtime::ErrorNumber number) {
  return std::string(kLineEnd) + std::string(runtime::messageText(runtime::valueOf(number))) +
         std::string(kInMainModule) + std::string(kMaskedAddress) + std::string(kLineEnd);
}

std::optional<int> numberOfMessage(std::string_view text) {
  // Reports carry the numbers from 1 to 255; 0 is none of them, so its
  // text is the one that every number without an entry shares.
  if (text == runtime::messageText(0)) return std::nullopt;
  for (int number = 1; number <= 255; ++number) {
    if (runtime::messageText(number) == text) return number;
  }
  return std::nullopt;
}

std::optional<Report> reportAt(const std::string& output, size_t at) {
  if (!endsLineAt(output, at)) return std::nullopt;
  // The search may run on into a later report; the check for line breaks in the text below rejects
  // that match.
  const size_t tail = output.find(kInMainModule, at + kLineEnd.size());
  if (tail == std::string::npos) return std::nullopt;
  std::string text = output.substr(at + kLineEnd.size(), tail - at - kLineEnd.size());
  if (text.find_first_of("\r\n") != std::string::npos) return std::nullopt;
  const size_t digits = tail + kInMainModule.size();
  if (!startsWithAddress(std::string_view(output).substr(digits))) return std::nullopt;
  if (!endsLineAt(output, digits + kAddressSize)) return std::nullopt;
  // With at = 0 and a text of 5 characters, tail is 7, digits 38 and the end 49, where a following
  // report would begin with its own line end.
  return Report{std::move(text), digits + kAddressSize + kLineEnd.size()};
}

}  // namespace testing_support
