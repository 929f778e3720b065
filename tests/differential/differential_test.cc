// The real binary against the model of the pass on a few hundred random
// logs: the new log, the backup, the exit code and the output must agree.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "differential/pass_model.h"
#include "differential/random_log.h"
#include "faults/report_form.h"
#include "gtest/gtest.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"
#include "tool/log_dates.h"

namespace differential {
namespace {

using testing_support::TempDir;

constexpr uint64_t kCasesPerBlock = 50;
constexpr uint64_t kBlocks = 8;

std::optional<std::string> readIfThere(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Non-printing bytes shown as escapes, so that a difference can be read.
std::string shown(const std::optional<std::string>& bytes) {
  if (!bytes) return "(absent)";
  std::string out;
  for (unsigned char c : *bytes) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c >= 32 && c < 127) {
      out += static_cast<char>(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      out += escape;
    }
  }
  return out.size() > 2000 ? out.substr(0, 2000) + "..." : out;
}

class Differential : public ::testing::TestWithParam<uint64_t> {};

TEST_P(Differential, BinaryAgreesWithTheModel) {
  for (uint64_t seed = GetParam() * kCasesPerBlock; seed < (GetParam() + 1) * kCasesPerBlock;
       ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    for (;;) {
      auto today = testing_support::localToday();
      RandomCase c = makeRandomCase(seed, today);
      ModelRun expected = modelPass(c.log, c.dayCount, today);
      TempDir dir;
      testing_support::writeFile(dir.file("quolex.log"), c.log);
      auto run = testing_support::runPraven({std::to_string(c.dayCount)}, dir.path());
      if (testing_support::localToday() != today) continue;  // straddled midnight: again

      std::string output = faults::maskAddresses(run.output);
      const PassResult& want = expected.result;
      EXPECT_EQ(run.exitCode, want.exitCode) << "log: " << shown(c.log);
      EXPECT_EQ(shown(output), shown(want.output)) << "log: " << shown(c.log);
      EXPECT_EQ(shown(readIfThere(dir.file("quolex.log"))), shown(want.log))
          << "day count " << c.dayCount << ", log: " << shown(c.log);
      EXPECT_EQ(shown(readIfThere(dir.file("quolex.bak"))), shown(want.backup))
          << "log: " << shown(c.log);
      size_t entries = 0;
      for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
        ++entries;
      EXPECT_EQ(entries, (want.log ? 1u : 0u) + (want.backup ? 1u : 0u));
      break;
    }
    if (HasFailure()) break;  // one case's differences are enough to read
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, Differential, ::testing::Range<uint64_t>(0, kBlocks));

// The model agrees with the description's own examples, so that a fault in
// the model is not taken for one in the binary.
TEST(PassModel, LinesAsTheFileDescriptionGivesThem) {
  using namespace std::string_literals;
  using Lines = std::vector<std::string>;
  struct Case {
    std::string bytes;
    Lines lines;
  };
  const Case cases[] = {
      {"A\r"s + "B\r\n"s, {"A", "B"}},
      {"A\nB\n", {"A\nB\n"}},
      {"A\n\rB\r\n", {"A\n\rB"}},
      {"A\0B\r\n"s, {"AB"}},
      {"A\r\n\x1a"s + "C\r\n", {"A"}},
      {"", {}},
      {"\x1a", {}},
      {"last", {"last"}},
      {"\r\n\r\n", {"", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitLines(c.bytes), c.lines) << shown(c.bytes);
}

TEST(PassModel, CutoffKeyAndItsLimit) {
  using namespace std::chrono;
  sys_days day = sys_days(year(2024) / May / 17);
  EXPECT_EQ(cutoffKey(day, 30), "04-17-24");
  EXPECT_EQ(cutoffKey(day, -5), "05-22-24");
  sys_days first = sys_days(year(1899) / January / 1);
  int32_t toFirst = static_cast<int32_t>((day - first).count());
  EXPECT_EQ(cutoffKey(day, toFirst), "01-01-99");
  EXPECT_EQ(cutoffKey(day, toFirst + 1), "");
  EXPECT_EQ(cutoffKey(day, 0x7FFFFFFF), "");
}

// Every way the pass can end came up among the random cases.
TEST(PassModel, RandomCasesReachEveryEnd) {
  using namespace std::chrono;
  std::map<PassEnd, int> ends;
  sys_days day = sys_days(year(2024) / May / 17);
  for (uint64_t seed = 0; seed < kCasesPerBlock * kBlocks; ++seed) {
    RandomCase c = makeRandomCase(seed, day);
    ++ends[modelPass(c.log, c.dayCount, day).end];
  }
  for (PassEnd end : {PassEnd::kTrimmed, PassEnd::kNoMatch, PassEnd::kEmpty, PassEnd::kShortField,
                      PassEnd::kLongLine})
    EXPECT_GE(ends[end], 3) << static_cast<int>(end);
  std::printf(
      "[ figures  ] %llu differential cases: %d trimmed, %d no match, %d empty, %d short "
      "field, %d long line\n",
      static_cast<unsigned long long>(kCasesPerBlock * kBlocks), ends[PassEnd::kTrimmed],
      ends[PassEnd::kNoMatch], ends[PassEnd::kEmpty], ends[PassEnd::kShortField],
      ends[PassEnd::kLongLine]);
}

}  // namespace
}  // namespace differential
