// The run-time error reports in the built binary's redirected output, read
// without their code address, which differs with the build: "\r\n<text> in
// module PRAVEN   at address 0001:00AB\r\n", the address four upper-case
// hexadecimal digits, a colon and four more. The texts are the product's
// own message table's.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/errors/runtime_error.h"

namespace testing_support {

// What a masked address reads, as the model of the pass writes it too.
inline constexpr std::string_view kMaskedAddress = "####:####";

// Whether `text` begins with an address.
bool startsWithAddress(std::string_view text);

// Whether `text` is an address and nothing more.
bool isAddress(std::string_view text);

// `output` with the address of every report, one that ends its line, as
// kMaskedAddress. An address of any other form stays, so that a
// comparison fails.
std::string maskAddresses(std::string output);

// The report of `number` raised in the main module, its address masked.
std::string report(runtime::ErrorNumber number);

// The number whose text in the message table is `text`; nullopt for a text
// that no number has (nor "Unprintable error", which stands for many).
std::optional<int> numberOfMessage(std::string_view text);

struct Report {
  std::string text;  // the error's message
  size_t end = 0;    // just past its closing line end
};

// The report of the main module that begins at `at`, if one does.
std::optional<Report> reportAt(const std::string& output, size_t at);

}  // namespace testing_support
