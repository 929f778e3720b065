// The trimming pass on real logs: which lines are kept, what the console
// shows, what is left on disk.
#include <sys/stat.h>

#include <functional>
#include <string>

#include "fixtures/log_dates.h"
#include "gtest/gtest.h"
#include "support/run_binary.h"
#include "support/same_day.h"
#include "support/temp_dir.h"

namespace testing_support {
namespace {

// Runs the praven binary on small logs dated relative to the current day and checks its exit code,
// its console output and the files left on disk. Since the cutoff moves with the calendar, log
// text is built in callbacks: trim() takes the day from onOneDay, writes quolex.log, runs the
// program and returns an Outcome. A callback that also builds the expected text stores it in a
// variable of its test, so input and expectation share one day, and that variable is meaningful
// only after trim() returns. The permissions test does without trim(), as it needs a chmod between
// write and run.
const std::string kHeader30 = "TRIMMING LOG\r\nKEEPING LAST  30  DAYS...\r\n";
// Follows the header when no run matches the cutoff; the exit code is still 0.
const std::string kNoMatch = "NO RUN STARTED ON THE CUTOFF DATE, LOG LEFT AS IT WAS\r\n";

// Holds copies of the results, so that a test can check them after the TempDir of the run has gone
// out of scope.
struct Outcome {
  RunResult run;
  std::string log;
  bool backupLeft = false;
};

// Writes the log that `makeLog` builds from today's date, runs praven with
// `arguments`, and reads back what is left, all on one day.
Outcome trim(const std::function<std::string(std::chrono::sys_days)>& makeLog,
             const std::vector<std::string>& arguments) {
  return onOneDay([&](std::chrono::sys_days today) {
    // Made inside the callback, so that each call starts in a new directory with no log or backup
    // from a call before.
    TempDir dir;
    writeFile(dir.file("quolex.log"), makeLog(today));
    Outcome outcome;
    outcome.run = runPraven(arguments, dir.path());
    outcome.log = readFile(dir.file("quolex.log"));
    outcome.backupLeft = fileExists(dir.file("quolex.bak"));
    return outcome;
  });
}

// Gives one whole line with its CRLF: with 30 days ago and today 03-15-2024, "Started 02/14/24
// 08:00:00 run".
std::string started(std::chrono::sys_days today, int daysAgo, char separator = '/') {
  return "Started " + logDate(today, daysAgo, separator) + " 08:00:00 run\r\n";
}

TEST(TrimPass, KeepsFromTheFirstRunOfTheCutoffDate) {
  std::string kept;
  auto outcome = trim(
      [&](auto today) {
        // Two runs share the cutoff date, so a cut at the second one would lose the first run and
        // its activity line, and the comparison would fail.
        kept = started(today, 30) + " activity\r\n" + started(today, 30) + started(today, 29) +
               " more\r\n" + started(today, 0);
        return started(today, 45) + " old activity\r\n" + started(today, 31) + "\r\n" + kept;
      },
      {"30"});
  EXPECT_EQ(outcome.run.exitCode, 0);
  EXPECT_EQ(outcome.run.output, kHeader30);
  EXPECT_EQ(outcome.log, kept);
  EXPECT_FALSE(outcome.backupLeft);
}

// Positions 3 and 6 of the date may hold any character; the month and day
// need their two digits, and only the last two digits of the year count.
TEST(TrimPass, DateSeparatorsAndForms) {
  struct Case {
    std::string name;
    std::function<std::string(std::chrono::sys_days)> field;
    bool matches;
  };
  // Taking 02/14/24 as the cutoff, the four-digit form gives "02/14/2024 more", whose first eight
  // characters end in 20 instead of 24. Fields of six or seven characters are long enough to be
  // read without an error but lack a full year, so they count as no match.
  const Case cases[] = {
      {"slash", [](auto t) { return logDate(t, 30, '/'); }, true},
      {"hyphen", [](auto t) { return logDate(t, 30, '-'); }, true},
      {"point", [](auto t) { return logDate(t, 30, '.'); }, true},
      {"letters", [](auto t) { return logDate(t, 30, 'x'); }, true},
      {"four-digit year",
       [](auto t) {
         std::string d = logDate(t, 30, '/');
         return d.substr(0, 6) + "20" + d.substr(6) + " more";
       },
       false},
      {"no leading zero",
       [](auto t) {
         std::string d = logDate(t, 30, '/');
         // A month from 10 to 12 has no zero to drop, so an "x" is put in front instead. Either
         // way the digits move one place: 02/14/24 becomes 2/14/24, and 11/14/24 becomes
         // x11/14/24.
         return d[0] == '0' ? d.substr(1) : "x" + d;
       },
       false},
      {"day before", [](auto t) { return logDate(t, 31, '/'); }, false},
      {"day after", [](auto t) { return logDate(t, 29, '/'); }, false},
      {"six characters", [](auto t) { return logDate(t, 30, '/').substr(0, 6); }, false},
      {"seven characters", [](auto t) { return logDate(t, 30, '/').substr(0, 7); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string original;
    auto outcome = trim(
        [&](auto today) {
          original = "first line\r\nStarted " + c.field(today) + "\r\nlast line\r\n";
          return original;
        },
        {"30"});
    EXPECT_EQ(outcome.run.exitCode, 0);
    if (c.matches) {
      EXPECT_EQ(outcome.run.output, kHeader30);
      // The field stands in the second line, so a match must drop exactly "first line" and its
      // CRLF.
      EXPECT_EQ(outcome.log, original.substr(original.find("Started")));
    } else {
      EXPECT_EQ(outcome.run.output, kHeader30 + kNoMatch);
      EXPECT_EQ(outcome.log, original);
    }
    EXPECT_FALSE(outcome.backupLeft);
  }
}

TEST(TrimPass, FirstLineMatchingKeepsEveryLineWithCrLf) {
  using namespace std::string_literals;
  std::string date;
  auto outcome = trim(
      [&](auto today) {
        date = logDate(today, 30);
        // A lone LF stays inside its line, a lone CR ends one, a NUL is
        // dropped, and the byte 26 ends the lines; what follows it is kept
        // as it stands.
        return "Started "s + date + "\nsecond\rthird\r\n"s + "\0"s + "fourth\x1a ignored\r\n"s;
      },
      {"30"});
  EXPECT_EQ(outcome.run.exitCode, 0);
  // The line cut short by byte 26 gets a CRLF of its own, and then the 26 and the rest follow
  // unchanged.
  EXPECT_EQ(outcome.log, "Started " + date + "\nsecond\r\nthird\r\nfourth\r\n\x1a ignored\r\n");
}

// A byte 26 ends the line rules, never the log: no byte that the pass did
// not look at is dropped, but a lone 26 at the very end, the old end mark.
TEST(TrimPass, ByteTwentySixNeverDropsWhatFollowsIt) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    // Builds the input; the next member builds what must be left of it.
    std::function<std::string(const std::string& cutoffRun, const std::string& todayRun)> log;
    std::function<std::string(const std::string& cutoffRun, const std::string& todayRun)> kept;
    bool noMatch;
  };
  // In "caf\x1a\r\n" the 26 comes in mid-line, so a CRLF is added before it and the old one stays
  // behind it. Right after a complete line nothing is added. A 26 ahead of the cutoff run hides
  // that run from the search, which makes the case a no-match with the log untouched.
  const Case cases[] = {
      {"log that begins with 26", [](auto& c, auto& t) { return "\x1a"s + c + t; },
       [](auto& c, auto& t) { return "\x1a"s + c + t; }, true},
      {"26 in the kept part", [](auto& c, auto& t) { return c + "subject: caf\x1a\r\n" + t; },
       [](auto& c, auto& t) { return c + "subject: caf\r\n\x1a\r\n" + t; }, false},
      {"26 right after the first kept line", [](auto& c, auto& t) { return c + "\x1a" + t; },
       [](auto& c, auto& t) { return c + "\x1a" + t; }, false},
      {"lone 26 at the very end", [](auto& c, auto& t) { return c + t + "\x1a"; },
       [](auto& c, auto& t) { return c + t; }, false},
      {"26 before the first match", [](auto& c, auto& t) { return "old\x1a\r\n" + c + t; },
       [](auto& c, auto& t) { return "old\x1a\r\n" + c + t; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string expected;
    auto outcome = trim(
        [&](auto today) {
          const std::string cutoffRun = started(today, 30);
          const std::string todayRun = started(today, 0) + "important\r\n";
          expected = c.kept(cutoffRun, todayRun);
          return c.log(cutoffRun, todayRun);
        },
        {"30"});
    EXPECT_EQ(outcome.run.exitCode, 0);
    EXPECT_EQ(outcome.run.output, kHeader30 + (c.noMatch ? kNoMatch : ""));
    EXPECT_EQ(outcome.log, expected);
    EXPECT_FALSE(outcome.backupLeft);
  }
}

TEST(TrimPass, OnlyTheFirstExactCaseMarkerCounts) {
  std::string kept;
  auto outcome = trim(
      [&](auto today) {
        kept = "Started " + logDate(today, 30) + " x\r\n";
        // The second line has the cutoff date after its second marker, but its first marker is 40
        // days old, so the line must not match. If it or the lower-case line did, the log left
        // would be longer than `kept`.
        return "started " + logDate(today, 30) + " lower case\r\n" + "Started " +
               logDate(today, 40) + " then Started " + logDate(today, 30) + "\r\n" + kept;
      },
      {"30"});
  EXPECT_EQ(outcome.run.exitCode, 0);
  EXPECT_EQ(outcome.log, kept);
}

TEST(TrimPass, LinesAfterTheMatchAreNotExamined) {
  std::string kept;
  auto outcome = trim(
      [&](auto today) {
        // Before a match, a marker with so short a date field stops the run with exit code 5. Here
        // both such lines come after the match, so they must be copied as plain text.
        kept = started(today, 1) + "ends with the marker Started \r\nStarted 1\r\n";
        return " before\r\n" + kept;
      },
      {"1"});
  EXPECT_EQ(outcome.run.exitCode, 0);
  EXPECT_EQ(outcome.run.output, "TRIMMING LOG\r\nKEEPING LAST  1  DAYS...\r\n");
  EXPECT_EQ(outcome.log, kept);
}

TEST(TrimPass, EmptyLogStaysEmptyAndTheBackupGoes) {
  auto outcome = trim([](auto) { return std::string(); }, {"30"});
  EXPECT_EQ(outcome.run.exitCode, 0);
  // An empty log gets the header alone, without the no-match message that a log with lines would
  // get.
  EXPECT_EQ(outcome.run.output, kHeader30);
  EXPECT_EQ(outcome.log, "");
  EXPECT_FALSE(outcome.backupLeft);
}

// With no run on the cutoff date the pass would empty the log; it leaves it
// exactly as it was instead, whatever made the cutoff unmatched.
TEST(TrimPass, NoMatchLeavesTheLogAsItWas) {
  struct Case {
    std::vector<std::string> arguments;
    std::string header;
  };
  // The number is printed with a place for its sign in front and a space behind, so 30 shows two
  // spaces before it and -5 shows one.
  const Case cases[] = {
      {{"30"}, kHeader30},
      {{"-5"}, "TRIMMING LOG\r\nKEEPING LAST -5  DAYS...\r\n"},
      {{"2147483647"}, "TRIMMING LOG\r\nKEEPING LAST  2147483647  DAYS...\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    std::string original;
    auto outcome = trim(
        [&](auto today) {
          // The last line has no line end, so a pass that rewrote the log and added a CRLF would
          // be noticed.
          original = started(today, 31) + "line without line end";
          return original;
        },
        c.arguments);
    EXPECT_EQ(outcome.run.exitCode, 0);
    EXPECT_EQ(outcome.run.output, c.header + kNoMatch);
    EXPECT_EQ(outcome.log, original);
    EXPECT_FALSE(outcome.backupLeft);
  }
}

TEST(TrimPass, CommandTailFormsReachThePass) {
  struct Case {
    std::vector<std::string> arguments;
    int daysAgo;
  };
  // Separate words count as one number, so "3" and "0" give 30, and text after the number is
  // ignored. &h1e is hexadecimal, 16 + 14 = 30. Halves go to the even neighbour: 2.5 gives 2 and
  // 3.5 gives 4.
  const Case cases[] = {
      {{"30", "days"}, 30}, {{"3", "0"}, 30}, {{"&h1e"}, 30}, {{"  30"}, 30},
      {{"2.5"}, 2},         {{"3.5"}, 4},     {{"1e1"}, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    std::string kept;
    auto outcome = trim(
        [&](auto today) {
          kept = started(today, c.daysAgo);
          // The extra run one day older catches a count that is off by one: 2.5 taken as 3 would
          // match that run and keep both lines, while 3.5 taken as 3 would match nothing and also
          // leave both.
          return started(today, c.daysAgo + 1) + kept;
        },
        c.arguments);
    EXPECT_EQ(outcome.run.exitCode, 0);
    EXPECT_EQ(outcome.log, kept);
  }
}

TEST(TrimPass, NewLogKeepsThePermissionsOfTheOld) {
  TempDir dir;
  onOneDay([&](std::chrono::sys_days today) {
    // The run is on the cutoff date, so the pass finds a match instead of leaving the log as it
    // was.
    writeFile(dir.file("quolex.log"), started(today, 30));
    // The mode is set explicitly, so the expected value does not depend on the umask. A failed
    // ASSERT here leaves only the lambda, not the test function.
    ASSERT_EQ(chmod(dir.file("quolex.log").c_str(), 0640), 0);
    auto run = runPraven({"30"}, dir.path());
    EXPECT_EQ(run.exitCode, 0);
    struct stat st {};
    ASSERT_EQ(stat(dir.file("quolex.log").c_str(), &st), 0);
    // The mask removes the file type bits and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  });
}

}  // namespace
}  // namespace testing_support
