// The examples that the README and the man page give for the rules a
// reader cannot guess, each run on the built binary: which CR ends a line,
// hexadecimal digits beyond 32 bits, a negative count, and the calendar's
// first day.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fixtures/log_dates.h"
#include "support/run_binary.h"
#include "support/same_day.h"
#include "support/temp_dir.h"

namespace testing_support {
namespace {

using namespace std::string_literals;

struct Trim {
  int exitCode;
  std::string log;  // quolex.log after the run
};

// Runs praven with `words` on `log` (made for the day it is given).
template <typename MakeLog>
Trim trim(const std::vector<std::string>& words, MakeLog&& makeLog) {
  return onOneDay([&](std::chrono::sys_days today) {
    TempDir dir;
    writeFile(dir.file("quolex.log"), makeLog(today));
    const RunResult run = runPraven(words, dir.path());
    return Trim{run.exitCode, readFile(dir.file("quolex.log"))};
  });
}

std::string started(std::chrono::sys_days today, int daysAgo) {
  return "Started " + logDate(today, daysAgo);
}

// A CR alone ends a line, and the line is written back with CR LF; a CR
// right after one or more LFs stays in the line, NULs between them aside.
TEST(DocumentedRules, ACarriageReturnEndsALineUnlessItFollowsALineFeed) {
  const struct {
    std::string kept;     // the bytes after the matching line
    std::string written;  // what the trimmed log holds for them
  } cases[] = {
      {"one\rtwo\r\n"s, "one\r\ntwo\r\n"s},       {"one\n\rtwo\r\n"s, "one\n\rtwo\r\n"s},
      {"one\n\n\rtwo\r\n"s, "one\n\n\rtwo\r\n"s}, {"one\n\0\rtwo\r\n"s, "one\n\rtwo\r\n"s},
      {"one\r\rtwo\r\n"s, "one\r\n\r\ntwo\r\n"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.kept));
    std::string first;
    const Trim run = trim({"30"}, [&](std::chrono::sys_days today) {
      first = started(today, 30) + "\r\n";
      return started(today, 31) + "\r\n" + first + c.kept;
    });
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.log, first + c.written);
  }
}

// Hexadecimal and octal digits beyond 32 bits wrap round: &H100000001 is 1.
// A value of 32768 to 65535 without a following & is a 16-bit one, so
// &HFFFF is -1.
TEST(DocumentedRules, RadixDigitsKeepTheirLowBits) {
  const struct {
    const char* count;
    int daysAgo;  // of the run that the trimmed log begins with
  } cases[] = {{"&H100000001", 1}, {"&O40000000001", 1}, {"&HFFFF", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    std::string kept;
    const Trim run = trim({c.count}, [&](std::chrono::sys_days today) {
      kept = started(today, c.daysAgo) + " kept\r\n";
      return started(today, c.daysAgo + 1) + "\r\n" + kept;
    });
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.log, kept);
  }
}

// A negative count puts the cutoff after today: the log is trimmed to the
// first run of that day where it has one, and left as it was where not.
TEST(DocumentedRules, ANegativeCountTrimsToALaterDay) {
  std::string kept;
  const Trim trimmed = trim({"-2"}, [&](std::chrono::sys_days today) {
    kept = started(today, -2) + " ahead\r\n";
    return started(today, 0) + "\r\n" + kept;
  });
  EXPECT_EQ(trimmed.exitCode, 0);
  EXPECT_EQ(trimmed.log, kept);

  std::string log;
  const Trim left = trim({"-2"}, [&](std::chrono::sys_days today) {
    log = started(today, 0) + "\r\n" + started(today, -1) + "\r\n";
    return log;
  });
  EXPECT_EQ(left.exitCode, 0);
  EXPECT_EQ(left.log, log);
}

// The calendar begins on 1 January 1899: the count that reaches it matches
// a run of 01/01/99, and one more day reaches no date at all, so that the
// log is left as it was even where it has a run of the day before.
TEST(DocumentedRules, TheCalendarBeginsOnTheFirstOfJanuary1899) {
  using namespace std::chrono;
  const std::string log = "Started 12/31/98\r\nStarted 01/01/99 first\r\n";
  for (const int beyond : {0, 1}) {
    SCOPED_TRACE(beyond);
    const Trim run = onOneDay([&](sys_days today) {
      const auto count = (today - sys_days(year(1899) / January / 1)).count() + beyond;
      TempDir dir;
      writeFile(dir.file("quolex.log"), log);
      const RunResult result = runPraven({std::to_string(count)}, dir.path());
      return Trim{result.exitCode, readFile(dir.file("quolex.log"))};
    });
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.log, beyond == 0 ? "Started 01/01/99 first\r\n" : log);
  }
}

}  // namespace
}  // namespace testing_support
