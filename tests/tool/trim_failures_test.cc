// How the trimming pass fails: the report, the exit code, and that the
// log's lines are still on disk.
#include <string>

#include "fixtures/log_dates.h"
#include "gtest/gtest.h"
#include "support/report_form.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace testing_support {
namespace {

TEST(TrimFailures, MissingLogStopsWithNothingTouched) {
  TempDir dir;
  writeFile(dir.file("other.txt"), "x");
  auto run = runPraven({"30"}, dir.path());
  EXPECT_EQ(run.exitCode, 53);
  EXPECT_EQ(maskAddresses(run.output), report(runtime::errors::kFileNotFound));
  EXPECT_FALSE(fileExists(dir.file("quolex.log")));
  EXPECT_FALSE(fileExists(dir.file("quolex.bak")));
}

// A backup left by an interrupted run may be the only copy of older lines:
// the run stops before it changes either file, and names it with the
// command that joins it to the log.
TEST(TrimFailures, ExistingBackupStopsBeforeAnyChange) {
  TempDir dir;
  auto today = localToday();
  const std::string log = "Started " + logDate(today, 30) + " current\r\n";
  const std::string backup = "Started " + logDate(today, 30) + " older\r\n";
  writeFile(dir.file("quolex.log"), log);
  writeFile(dir.file("quolex.bak"), backup);
  auto run = runPraven({"30"}, dir.path());
  EXPECT_EQ(run.exitCode, 58);
  const std::string bak = dir.file("quolex.bak");
  EXPECT_EQ(maskAddresses(run.output),
            report(runtime::errors::kFileAlreadyExists) + "Left by an earlier run: " + bak + " (" +
                std::to_string(backup.size()) + " bytes), which holds lines that are not in " +
                dir.file("quolex.log") + "; it stays. In " + dir.path() +
                ", `chown --reference=quolex.log quolex.bak && chmod --reference=quolex.log "
                "quolex.bak && cat quolex.log >> quolex.bak && mv -f quolex.bak quolex.log` "
                "joins it to the log, its lines first\r\n");
  EXPECT_EQ(readFile(dir.file("quolex.log")), log);
  EXPECT_EQ(readFile(dir.file("quolex.bak")), backup);
}

// A marker followed by fewer than six characters, before the first match,
// stops the run, and the log is put back as it was.
TEST(TrimFailures, ShortDateFieldBeforeTheMatch) {
  const char* const tails[] = {"", "1", "12", "12/", "12/3", "12/34"};
  for (const char* tail : tails) {
    SCOPED_TRACE(tail);
    TempDir dir;
    auto today = localToday();
    const std::string log = "first\r\nthe end Started " + std::string(tail) + "\r\nStarted " +
                            logDate(today, 30) + "\r\n";
    writeFile(dir.file("quolex.log"), log);
    auto run = runPraven({"30"}, dir.path());
    EXPECT_EQ(run.exitCode, 5);
    EXPECT_EQ(maskAddresses(run.output), "TRIMMING LOG\r\nKEEPING LAST  30  DAYS...\r\n" +
                                             report(runtime::errors::kIllegalFunctionCall));
    EXPECT_EQ(readFile(dir.file("quolex.log")), log);
    EXPECT_FALSE(fileExists(dir.file("quolex.bak")));
  }
}

}  // namespace
}  // namespace testing_support
