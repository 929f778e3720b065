// The built binary's entry, with standard output redirected: the command
// tails that show the usage text, and those whose number does not fit.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "entry/binary_output.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace {

using Words = std::vector<std::string>;

const std::string kUsage =
    "YOU MUST SPECIFY THE # OF DAYS, TO KEEP\r\n"
    "FROM THE LOG, ON THE COMMAND LINE!\r\n";

std::string describe(const Words& words) {
  std::string text = "[";
  for (const std::string& w : words) text += "'" + w + "'";
  return text + "]";
}

bool isEmpty(const std::string& directory) {
  return std::filesystem::is_empty(std::filesystem::path(directory));
}

TEST(Entry, DayCountZeroShowsTheUsageText) {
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
  const struct {
    Words words;
    const char* message;
    int exitCode;
  } cases[] = {
      {{"2147483648"}, "Overflow", 6},   {{"1e400"}, "Overflow", 6},
      {{"40000%"}, "Type mismatch", 13}, {{"-2147483649"}, "Overflow", 6},
      {{"2147483647.5"}, "Overflow", 6}, {{"1", "e", "10"}, "Overflow", 6},
      {{"2.5%"}, "Type mismatch", 13},   {{"3e9&"}, "Type mismatch", 13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(describe(c.words));
    testing_support::TempDir dir;
    testing_support::RunResult run = testing_support::runPraven(c.words, dir.path());
    EXPECT_EQ(entry_test::withAddressMasked(run.output), entry_test::report(c.message));
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_TRUE(isEmpty(dir.path()));
  }
}

TEST(Entry, ReportNamesTheSameAddressEveryRun) {
  testing_support::TempDir dir;
  testing_support::RunResult first = testing_support::runPraven({"1e400"}, dir.path());
  testing_support::RunResult second = testing_support::runPraven({"1e400"}, dir.path());
  EXPECT_EQ(first.output, second.output);
  EXPECT_NE(first.output.find(" at address 0001:"), std::string::npos) << first.output;
}

}  // namespace
