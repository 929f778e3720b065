// The built binary's entry, with standard output redirected: the command
// tails that show the usage text, and those whose number does not fit.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/report_form.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace {

using Words = std::vector<std::string>;

// Compared with the whole of a run's output, so the CR LF line ends and the absence of any other
// text count too.
const std::string kUsage =
    "YOU MUST SPECIFY THE # OF DAYS, TO KEEP\r\n"
    "FROM THE LOG, ON THE COMMAND LINE!\r\n";

// Puts each word in quotes so that blanks, tabs and empty words show in a failure's trace: no
// words give [], two empty ones [''''].
std::string describe(const Words& words) {
  std::string text = "[";
  for (const std::string& w : words) text += "'" + w + "'";
  return text + "]";
}

// Counts entries of any name, hidden ones too; a directory that is gone throws instead of passing
// as empty.
bool isEmpty(const std::string& directory) {
  return std::filesystem::is_empty(std::filesystem::path(directory));
}

TEST(Entry, DayCountZeroShowsTheUsageText) {
  // Both 0.5 and -0.5 come to zero, and digits after other text do not count, as in "a30" or "help
  // 30".
  const Words cases[] = {
      {},         {"0"},       {"abc"}, {"0.4"}, {"0.5"},     {"-0.5"},       {"--help"},
      {"-"},      {"."},       {"E5"},  {"-0"},  {"   0"},    {"\t0"},        {"0", "0"},
      {"0 days"}, {"&"},       {"&h"},  {"&hx"}, {"0.49999"}, {"help", "30"}, {"", ""},
      {"+"},      {"0e99999"}, {"0%"},  {"0&"},  {"a30"},
  };
  for (const Words& words : cases) {
    SCOPED_TRACE(describe(words));
    testing_support::TempDir dir;
    testing_support::RunResult run = testing_support::runPraven(words, dir.path());
    EXPECT_EQ(run.output, kUsage);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(isEmpty(dir.path()));
  }
}

TEST(Entry, NumberThatDoesNotFitStopsWithTheReportAndItsNumber) {
  using enum runtime::ErrorNumber;
  // The whole-number limits are those of 32 signed bits: 2147483648 is one too many, and
  // 2147483647.5 rounds past the end. The words 1, e, 10 overflow only when read together as 1e10.
  const struct {
    Words words;
    runtime::ErrorNumber error;
  } cases[] = {
      {{"2147483648"}, kOverflow},
      {{"1e400"}, kOverflow},
      {{"40000%"}, kTypeMismatch},
      {{"-2147483649"}, kOverflow},
      {{"2147483647.5"}, kOverflow},
      {{"1", "e", "10"}, kOverflow},
      {{"2.5%"}, kTypeMismatch},
      {{"3e9&"}, kTypeMismatch},
      // A type suffix needs a whole number written in digits before it.
      {{"10.0%"}, kTypeMismatch},
      {{"1E4&"}, kTypeMismatch},
      {{"%"}, kTypeMismatch},
      {{"%30"}, kTypeMismatch},
      {{"&H%"}, kTypeMismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(describe(c.words));
    testing_support::TempDir dir;
    testing_support::RunResult run = testing_support::runPraven(c.words, dir.path());
    // The address is masked here; the next test compares it unmasked.
    EXPECT_EQ(testing_support::maskAddresses(run.output), testing_support::report(c.error));
    EXPECT_EQ(run.exitCode, runtime::valueOf(c.error));
    // The run must stop before it creates any file.
    EXPECT_TRUE(isEmpty(dir.path()));
  }
}

TEST(Entry, ReportNamesTheSameAddressEveryRun) {
  testing_support::TempDir dir;
  testing_support::RunResult first = testing_support::runPraven({"1e400"}, dir.path());
  testing_support::RunResult second = testing_support::runPraven({"1e400"}, dir.path());
  EXPECT_EQ(first.output, second.output);
  // Only the part before the colon is fixed, so the offset may change between builds.
  EXPECT_NE(first.output.find(" at address 0001:"), std::string::npos) << first.output;
}

}  // namespace
