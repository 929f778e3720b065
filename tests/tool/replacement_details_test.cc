// The trimmed log keeps every detail of the old one, end to end: for the
// table of details (made with setfacl, setfattr, chattr and chmod on the
// log), `praven 30` run as root, as the log's owner and with the powers the
// service keeps leaves a log that getfacl, getfattr, lsattr and stat show
// as before, trimmed; or it refuses and leaves the log as it was.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/log_dates.h"
#include "gtest/gtest.h"
#include "support/file_details.h"
#include "support/run_binary.h"
#include "support/same_day.h"
#include "support/temp_dir.h"

extern char** environ;

namespace testing_support {
namespace {

// The run, through setpriv for another user or fewer powers.
int runAs(TwinRunner runner, const std::string& directory, std::string& output) {
  std::vector<std::string> words;
  switch (runner) {
    case TwinRunner::kRoot: break;
    case TwinRunner::kOwner:
      words = {"setpriv", "--reuid=" + std::to_string(twinUser(runner)),
               "--regid=" + std::to_string(twinGroup(runner)), "--clear-groups"};
      break;
    case TwinRunner::kService:
      words = {"setpriv", "--bounding-set=-all,+chown,+fowner,+dac_override", "--inh-caps=-all"};
      break;
  }
  words.push_back(pravenBinary());
  words.push_back("30");
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) environment.emplace_back(*e);
  const SpawnResult run = spawnCaptured(words, directory, environment);
  output = run.output;
  return WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1;
}

class ReplacementDetails : public ::testing::TestWithParam<TwinRunner> {};

TEST_P(ReplacementDetails, TheTrimmedLogKeepsThemOrTheRunIsRefused) {
  std::string why;
  if (!canMakeDetails(why)) GTEST_SKIP() << why;
  std::string missing;
  if (!shell("command -v setpriv", missing)) GTEST_SKIP() << "needs setpriv (util-linux)";
  const TwinRunner runner = GetParam();
  onOneDay([&](std::chrono::sys_days today) {
    const std::string cutoff = logDate(today, 30);
    const std::string log = "Started 01/01/01 dropped\r\nStarted " + cutoff + " kept\r\nkept\r\n";
    const std::string trimmed = "Started " + cutoff + " kept\r\nkept\r\n";

    const int checked =
        forEachTwinCase(runner, log, [&](const TwinCase& c, const std::string& directory) {
          std::string output;
          const std::string before = describeFile(directory, "quolex.log");
          const int result = runAs(runner, directory, output);
          const std::string after = describeFile(directory, "quolex.log");
          EXPECT_FALSE(fileExists(directory + "/quolex.bak")) << output;
          switch (c.outcomeFor(runner)) {
            case TwinOutcome::kTwin:
              EXPECT_EQ(result, 0) << output;
              EXPECT_EQ(readFile(directory + "/quolex.log"), trimmed);
              EXPECT_EQ(after, before);
              break;
            case TwinOutcome::kTrustedLost:
              EXPECT_EQ(result, 0) << output;
              EXPECT_EQ(readFile(directory + "/quolex.log"), trimmed);
              EXPECT_EQ(after, withoutLines(before, "trusted."));
              break;
            case TwinOutcome::kRefused:
            case TwinOutcome::kLocked:
              EXPECT_EQ(result, c.outcomeFor(runner) == TwinOutcome::kRefused ? 70 : 75) << output;
              EXPECT_EQ(readFile(directory + "/quolex.log"), log);
              EXPECT_EQ(after, before);
              break;
          }
        });
    if (checked == 0) GTEST_SKIP() << "no temporary directory keeps the details of the table";
  });
}

INSTANTIATE_TEST_SUITE_P(Runners, ReplacementDetails, ::testing::ValuesIn(kTwinRunners),
                         runnerTestName);

}  // namespace
}  // namespace testing_support
