// The real binary against the model of the pass on a few hundred random
// logs: the new log, the backup, the exit code and the output must agree.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <optional>

#include "differential/random_log.h"
#include "fixtures/log_dates.h"
#include "fixtures/pass_model.h"
#include "gtest/gtest.h"
#include "support/report_form.h"
#include "support/run_binary.h"
#include "support/same_day.h"
#include "support/temp_dir.h"

namespace differential {
namespace {

using testing_support::TempDir;

constexpr uint64_t kCasesPerBlock = 50;
constexpr uint64_t kBlocks = 8;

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

// The binary and the model on one case.
struct Compared {
  RandomCase given;
  PassResult want;
  testing_support::RunResult run;
  std::optional<std::string> log;     // "quolex.log" afterwards
  std::optional<std::string> backup;  // "quolex.bak" afterwards
  size_t entries = 0;                 // in the directory afterwards
};

// Runs the binary and the model on the case that `makeCase` gives for
// today, both on one day.
Compared runBoth(const std::function<RandomCase(std::chrono::sys_days)>& makeCase) {
  return testing_support::onOneDay([&](std::chrono::sys_days today) {
    Compared c{makeCase(today), {}, {}, {}, {}};
    c.want = modelPass(c.given.log, c.given.dayCount, today).result;
    TempDir dir;
    testing_support::writeFile(dir.file("quolex.log"), c.given.log);
    c.run = testing_support::runPraven({std::to_string(c.given.dayCount)}, dir.path());
    c.log = testing_support::readIfThere(dir.file("quolex.log"));
    c.backup = testing_support::readIfThere(dir.file("quolex.bak"));
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
      ++c.entries;
    return c;
  });
}

// Whether the binary did all that the model says; each difference fails
// the test.
bool agreed(const Compared& c) {
  const std::string given =
      "day count " + std::to_string(c.given.dayCount) + ", log: " + shown(c.given.log);
  const std::string output = testing_support::maskAddresses(c.run.output);
  const size_t entries = (c.want.log ? 1u : 0u) + (c.want.backup ? 1u : 0u);
  EXPECT_EQ(c.run.exitCode, c.want.exitCode) << given;
  EXPECT_EQ(shown(output), shown(c.want.output)) << given;
  EXPECT_TRUE(c.log == c.want.log) << "new log: " << difference(c.log, c.want.log) << "\n" << given;
  EXPECT_TRUE(c.backup == c.want.backup) << "backup: " << difference(c.backup, c.want.backup);
  EXPECT_EQ(c.entries, entries);
  return c.run.exitCode == c.want.exitCode && output == c.want.output && c.log == c.want.log &&
         c.backup == c.want.backup && c.entries == entries;
}

class Differential : public ::testing::TestWithParam<uint64_t> {};

TEST_P(Differential, BinaryAgreesWithTheModel) {
  for (uint64_t seed = GetParam() * kCasesPerBlock; seed < (GetParam() + 1) * kCasesPerBlock;
       ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // One case's differences are enough to read.
    if (!agreed(runBoth([&](std::chrono::sys_days today) { return makeRandomCase(seed, today); })))
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, Differential, ::testing::Range<uint64_t>(0, kBlocks));

// Runs the binary on the log that `makeLog` gives, with the day count 30,
// and compares everything with the model; false when they differ.
bool agrees(const std::function<std::string(std::chrono::sys_days)>& makeLog) {
  return agreed(runBoth([&](std::chrono::sys_days today) {
    return RandomCase{30, makeLog(today)};
  }));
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
// match and in the part that is kept: followed by more lines, and as the
// last bytes of the file. A byte 26 there ends what the line rules read;
// in the kept part it and what follows go to the new log unchanged.
TEST(DifferentialFixed, SpecialBytesAtBlockEdgesAndAtTheEnd) {
  using namespace std::string_literals;
  const std::string sequences[] = {"\r\n"s,   "\r\0\n"s, "\n\r"s, "\r\r"s,   "\0\0"s,    "\n\0\r"s,
                                   "\r\n\0"s, "\n"s,     "\x1a"s, "\r\x1a"s, "\x1a\x1a"s};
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
      // The kept part's last bytes.
      bool last = agrees([&](auto today) {
        std::string log = "old\r\n" + firstRun(today);
        padTo(log, edge);
        return log + sequence;
      });
      // Before the first match, read line by line.
      bool before = agrees([&](auto today) {
        std::string log;
        padTo(log, edge);
        return log + sequence + "after\r\n" + firstRun(today) + "kept\r\n";
      });
      if (!kept || !last || !before) return;
    }
  }
  const std::string tails[] = {""s,     "\r"s,       "\n"s,       "\0"s,       "\r\n\0"s,
                               "\n\0"s, "\x1a"s,     "\r\x1a"s,   "\r\n\x1a"s, "\0\x1a\r\n"s,
                               "\r\0"s, "\x1a\x1a"s, "\x1a\r\n"s, "\x1a\0"s,   "\r\n\x1a\x1a"s};
  for (const std::string& tail : tails) {
    SCOPED_TRACE("tail " + shown(tail));
    if (!agrees([&](auto today) { return "old\r\n" + firstRun(today) + "last" + tail; })) return;
    if (!agrees([&](auto today) { return "old\r\n" + firstRun(today) + tail; })) return;
    if (!agrees([&](auto today) { return tail + "old\r\n" + firstRun(today) + "last\r\n"; }))
      return;
  }
}

// A log over the size from which the search runs ahead on several
// threads: bytes that stop the search, the first run and near misses of it
// placed on and just before a piece's edge, deep into the log. Lines of
// 1,024 bytes fill the 64 KiB blocks of the search exactly; it reads 4 MiB
// on its own and then searches ahead from the start of the block it holds,
// in pieces of 1,048,512 bytes.
TEST(DifferentialFixed, BigLogsSearchedAheadOnSeveralThreads) {
  using namespace std::string_literals;
  constexpr size_t kAheadFrom = 4 * 1024 * 1024 - 64 * 1024;
  constexpr size_t kEdge = kAheadFrom + 64 * size_t{1048512};
  const struct {
    const char* name;
    std::function<std::string(std::chrono::sys_days)> bytes;
  } cases[] = {
      {"a NUL", [](auto) { return "\0"s; }},
      {"a lone LF", [](auto) { return "\n"s; }},
      {"a lone CR", [](auto) { return "x\rx"s; }},
      {"a 26", [](auto) { return "\x1a"s; }},
      {"the first run", [](auto today) { return firstRun(today); }},
      {"a near miss, then the first run",
       [](auto today) {
         return "Started " + testing_support::logDate(today, 31) + " x\r\n" + firstRun(today);
       }},
      {"a field cut short", [](auto) { return "Started 12/3\r\n"s; }},
      {"a line too long", [](auto) { return std::string(40000, 'L') + "\r\n"; }},
  };
  for (const auto& c : cases) {
    for (const size_t shift : {size_t{0}, size_t{1}}) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(shift) + " before the edge");
      const bool agreed = agrees([&](auto today) {
        std::string log = "old" + std::string(1019, 'x') + "\r\n";
        while (log.size() + 1024 <= kEdge - shift) log.append(1022, 'x').append("\r\n");
        padTo(log, kEdge - shift);
        log += c.bytes(today);
        // More lines, so that the part searched ahead is surely big enough.
        padTo(log, log.size() + 4 * 1024 * 1024);
        log += "after\r\n" + firstRun(today) + "kept\r\n";
        return log;
      });
      if (!agreed) return;
    }
  }
}

// NULs dropped in the kept part of a log whose dropped part is a whole
// number of the blocks that a file system shares: the kept bytes around
// them would line up with the file's blocks, but past the first NUL they
// no longer stand where they stood in the file, so the copy must not take
// them from the file.
TEST(DifferentialFixed, NulsDroppedWhereTheCopyCouldTakeBlocksFromTheFile) {
  const size_t dropped[] = {65536, 5 * 4096};
  const size_t nulCounts[] = {1, 4096};
  const size_t places[] = {100 * 1024, 300 * 1024};  // into the kept part
  for (const size_t before : dropped) {
    for (const size_t nuls : nulCounts) {
      for (const size_t place : places) {
        SCOPED_TRACE(std::to_string(nuls) + " NULs " + std::to_string(place) +
                     " bytes into the kept part, after " + std::to_string(before) + " dropped");
        const bool agreed = agrees([&](auto today) {
          std::string log = "old\r\n";
          padTo(log, before);
          const std::string first = firstRun(today);
          log += first;
          padTo(log, before + place);
          log.append("a").append(nuls, '\0').append("b\r\n");
          padTo(log, log.size() + 600 * 1024);
          return log + "last\r\n";
        });
        if (!agreed) return;
      }
    }
  }
}

// Where the pass stops with error 5 (a marker cut short before the first
// match, a line too long anywhere before a byte 26) the log is put back:
// before and after a match, at a block edge, and with a 26 in the log.
TEST(DifferentialFixed, ErrorFiveLeavesTheLogAsItWas) {
  using namespace std::string_literals;
  const std::string tooLong = "Started " + std::string(32759, 'L') + "\r\n";
  const struct {
    const char* name;
    std::function<std::string(std::chrono::sys_days)> makeLog;
  } cases[] = {
      {"cut short first", [](auto today) { return "Started 1\r\n" + firstRun(today); }},
      {"cut short after a block",
       [](auto today) {
         std::string log;
         padTo(log, 65535);
         return log + "Started 12/3\r\n" + firstRun(today) + "kept\r\n";
       }},
      {"too long before the match", [&](auto today) { return tooLong + firstRun(today); }},
      {"too long in the kept part",
       [&](auto today) { return "old\r\n" + firstRun(today) + "kept\r\n" + tooLong + "more\r\n"; }},
      {"too long in the kept part, a 26 after",
       [&](auto today) { return firstRun(today) + tooLong + "\x1a" + "hidden\r\n"; }},
      {"too long behind a 26: not read",
       [&](auto today) { return firstRun(today) + "\x1a" + tooLong + "Started 1\r\n"; }},
      {"cut short after the match: kept",
       [](auto today) { return firstRun(today) + "Started 1\r\n"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!agrees(c.makeLog)) return;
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

// The model's own account of the byte 26 rules and of the put-back on
// error 5, on the examples the tool's description gives.
TEST(PassModel, ByteTwentySixAndErrorFiveAsDescribed) {
  using namespace std::chrono;
  using namespace std::string_literals;
  const sys_days day = sys_days(year(2024) / May / 17);
  const std::string run = "Started 04/17/24 run A\r\n";
  const std::string header = "TRIMMING LOG\r\nKEEPING LAST  30  DAYS...\r\n";
  const std::string left = "NO RUN STARTED ON THE CUTOFF DATE, LOG LEFT AS IT WAS\r\n";
  const std::string error5 =
      "\r\nIllegal function call in module PRAVEN   at address ####:####\r\n";
  const struct {
    std::string log;
    PassEnd end;
    std::string newLog;
    std::string output;
    int exitCode;
  } cases[] = {
      {"old\r\n" + run + "subject: caf\x1a\r\nStarted 05/17/24 run B\r\n",
       PassEnd::kTrimmedWithTail, run + "subject: caf\r\n\x1a\r\nStarted 05/17/24 run B\r\n",
       header, 0},
      {"old\r\n" + run + "end\x1a", PassEnd::kTrimmedEndMark, run + "end\r\n", header, 0},
      {"old\r\n" + run + "\x1a\x1a", PassEnd::kTrimmedWithTail, run + "\x1a\x1a", header, 0},
      {"\x1a" + run, PassEnd::kNoLines, "\x1a" + run, header + left, 0},
      {"\x1a", PassEnd::kNoLines, "\x1a", header + left, 0},
      {"old\x1a" + run, PassEnd::kNoMatch, "old\x1a" + run, header + left, 0},
      {"", PassEnd::kEmpty, "", header, 0},
      {"x Started 12/3\r\n" + run, PassEnd::kShortField, "x Started 12/3\r\n" + run,
       header + error5, 5},
      {run + std::string(32767, 'L') + "\r\n", PassEnd::kLongLine,
       run + std::string(32767, 'L') + "\r\n", header + error5, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(shown(c.log));
    ModelRun m = modelPass(c.log, 30, day);
    EXPECT_EQ(m.end, c.end);
    EXPECT_EQ(m.result.exitCode, c.exitCode);
    EXPECT_EQ(m.result.output, c.output);
    EXPECT_EQ(shown(m.result.log), shown(c.newLog));
    EXPECT_FALSE(m.result.backup);
  }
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
  constexpr PassEnd kEnds[] = {
      PassEnd::kTrimmed, PassEnd::kTrimmedWithTail, PassEnd::kTrimmedEndMark, PassEnd::kNoMatch,
      PassEnd::kNoLines, PassEnd::kEmpty,           PassEnd::kShortField,     PassEnd::kLongLine};
  static_assert(std::size(kEnds) == static_cast<size_t>(PassEnd::kLongLine) + 1);
  for (PassEnd end : kEnds) EXPECT_GE(ends[end], 3) << static_cast<int>(end);
  std::printf(
      "[ figures  ] %llu differential cases: %d trimmed, %d with the bytes behind a 26, %d with "
      "a last 26 dropped, %d no match, %d no line, %d empty, %d short field, %d long line\n",
      static_cast<unsigned long long>(kCasesPerBlock * kBlocks), ends[PassEnd::kTrimmed],
      ends[PassEnd::kTrimmedWithTail], ends[PassEnd::kTrimmedEndMark], ends[PassEnd::kNoMatch],
      ends[PassEnd::kNoLines], ends[PassEnd::kEmpty], ends[PassEnd::kShortField],
      ends[PassEnd::kLongLine]);
}

}  // namespace
}  // namespace differential
