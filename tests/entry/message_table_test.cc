// The message table, where the tests spell out the texts of the reports:
// the other tests take them from the table (all but the independent model
// of the pass, and the shell scripts that read the binary's output).
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "runtime/errors/messages.h"
#include "runtime/errors/runtime_error.h"
#include "support/report_form.h"

namespace {

TEST(MessageTable, EveryNumberHasItsTextAndTheRestAreUnprintable) {
  const std::map<int, std::string> texts = {
      {5, "Illegal function call"},
      {6, "Overflow"},
      {7, "Out of memory"},
      {13, "Type mismatch"},
      {14, "Out of string space"},
      {24, "Device timeout"},
      {25, "Device fault"},
      {27, "Out of paper"},
      {52, "Bad file name or number"},
      {53, "File not found"},
      {54, "Bad file mode"},
      {55, "File already open"},
      {57, "Device I/O error"},
      {58, "File already exists"},
      {61, "Disk full"},
      {62, "Input past end of file"},
      {64, "Bad file name"},
      {67, "Too many files"},
      {68, "Device unavailable"},
      {70, "Permission denied"},
      {71, "Disk not ready"},
      {72, "Disk-media error"},
      {75, "Path/File access error"},
      {76, "Path not found"},
  };
  for (int number = 0; number <= 255; ++number) {
    SCOPED_TRACE(number);
    const auto text = texts.find(number);
    EXPECT_EQ(runtime::messageText(number),
              text == texts.end() ? std::string("Unprintable error") : text->second);
    if (text != texts.end()) {
      EXPECT_EQ(testing_support::numberOfMessage(text->second), number);
    }
  }
  EXPECT_FALSE(testing_support::numberOfMessage("Unprintable error"));
  EXPECT_FALSE(testing_support::numberOfMessage("Overflow "));
}

// A report as the binary writes it, with its address masked; an address
// of another form is left, so that a comparison with a report fails.
TEST(MessageTable, ReportsAreComparedWithTheirAddressMasked) {
  const std::string masked =
      "\r\nPath/File access error in module PRAVEN   at address ####:####\r\n";
  EXPECT_EQ(testing_support::report(runtime::errors::kPathFileAccessError), masked);
  EXPECT_EQ(testing_support::maskAddresses(
                "\r\nPath/File access error in module PRAVEN   at address 0001:00AB\r\n"),
            masked);
  for (const char* odd : {"0001:00ab\r\n", "0001-00AB\r\n", "0001:00AB more\r\n", "0001:0"}) {
    SCOPED_TRACE(odd);
    const std::string output = std::string("\r\nDisk full in module PRAVEN   at address ") + odd;
    EXPECT_EQ(testing_support::maskAddresses(output), output);
  }
}

}  // namespace
