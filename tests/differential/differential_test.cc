// The real binary against the model of the pass on a few hundred random
// logs: the new log, the backup, the exit code and the output must agree.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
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

// Where two byte strings first differ, with some bytes of each around it.
std::string difference(const std::optional<std::string>& got,
                       const std::optional<std::string>& want) {
  if (!got || !want)
    return "got " + shown(got).substr(0, 200) + ", want " + shown(want).substr(0, 200);
  size_t at = 0;
  while (at < got->size() && at < want->size() && (*got)[at] == (*want)[at]) ++at;
  if (at == got->size() && at == want->size()) return "same";
  size_t from = at < 60 ? 0 : at - 60;
  return "first difference at byte " + std::to_string(at) + " of " + std::to_string(got->size()) +
         " (want " + std::to_string(want->size()) + "): got ..." + shown(got->substr(from, 120)) +
         "... want ..." + shown(want->substr(from, 120)) + "...";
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
      auto log = readIfThere(dir.file("quolex.log"));
      auto backup = readIfThere(dir.file("quolex.bak"));
      EXPECT_TRUE(log == want.log) << "new log: " << difference(log, want.log) << "\nday count "
                                   << c.dayCount << ", log: " << shown(c.log);
      EXPECT_TRUE(backup == want.backup) << "backup: " << difference(backup, want.backup);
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

// Runs the binary on `log` with the day count 30 and compares everything
// with the model; false when they differ.
bool agrees(const std::function<std::string(std::chrono::sys_days)>& makeLog) {
  for (;;) {
    auto today = testing_support::localToday();
    std::string log = makeLog(today);
    ModelRun expected = modelPass(log, 30, today);
    TempDir dir;
    testing_support::writeFile(dir.file("quolex.log"), log);
    auto run = testing_support::runPraven({"30"}, dir.path());
    if (testing_support::localToday() != today) continue;
    auto after = readIfThere(dir.file("quolex.log"));
    auto backup = readIfThere(dir.file("quolex.bak"));
    EXPECT_EQ(run.exitCode, expected.result.exitCode);
    EXPECT_EQ(shown(faults::maskAddresses(run.output)), shown(expected.result.output));
    EXPECT_TRUE(after == expected.result.log)
        << "new log: " << difference(after, expected.result.log);
    EXPECT_TRUE(backup == expected.result.backup)
        << "backup: " << difference(backup, expected.result.backup);
    return run.exitCode == expected.result.exitCode && after == expected.result.log &&
           backup == expected.result.backup;
  }
}

// Plain lines up to `position`, so that what follows begins there.
void padTo(std::string& log, size_t position) {
  while (log.size() + 1002 < position) log.append(1000, 'x').append("\r\n");
  size_t rest = position - log.size();
  if (rest >= 2) {
    log.append(rest - 2, 'y').append("\r\n");
  } else {
    log.append(rest, 'z');
  }
}

std::string firstRun(std::chrono::sys_days today) {
  return "Started " + testing_support::logDate(today, 30) + " the first kept run\r\n";
}

// The bytes that line input treats specially, where the file is read in
// blocks (64 KiB and twice that) and where it ends, both before the first
// match and in the part that is kept.
TEST(DifferentialFixed, SpecialBytesAtBlockEdgesAndAtTheEnd) {
  using namespace std::string_literals;
  const std::string sequences[] = {"\r\n"s, "\r\0\n"s, "\n\r"s,   "\r\r"s,
                                   "\0\0"s, "\n\0\r"s, "\r\n\0"s, "\n"s};
  const size_t edges[] = {65534, 65535, 65536, 65537, 131071, 131072};
  for (const std::string& sequence : sequences) {
    for (size_t edge : edges) {
      SCOPED_TRACE("sequence " + shown(sequence) + " at " + std::to_string(edge));
      // In the kept part.
      bool kept = agrees([&](auto today) {
        std::string log = "old\r\n" + firstRun(today);
        padTo(log, edge);
        return log + sequence + "after\r\n";
      });
      // Before the first match, read line by line.
      bool before = agrees([&](auto today) {
        std::string log;
        padTo(log, edge);
        return log + sequence + "after\r\n" + firstRun(today) + "kept\r\n";
      });
      if (!kept || !before) return;
    }
  }
  const std::string tails[] = {""s,     "\r"s,     "\n"s,       "\0"s,         "\r\n\0"s, "\n\0"s,
                               "\x1a"s, "\r\x1a"s, "\r\n\x1a"s, "\0\x1a\r\n"s, "\r\0"s};
  for (const std::string& tail : tails) {
    SCOPED_TRACE("tail " + shown(tail));
    if (!agrees([&](auto today) { return "old\r\n" + firstRun(today) + "last" + tail; })) return;
    if (!agrees([&](auto today) { return "old\r\n" + firstRun(today) + tail; })) return;
  }
}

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
