// The settings for a log that the mail program keeps open: each value
// PRAVEN_REOPEN and PRAVEN_REOPEN_WAIT can hold, what it chooses or the
// line that refuses it, and the built binary refusing a bad value before
// it touches anything.
#include "tool/reopen_setting.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "runtime/platform/processes.h"
#include "support/lease_break_time.h"
#include "support/report_form.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace {

using runtime::files::WriterReopen;
using Way = WriterReopen::Way;
using Text = std::optional<std::string>;

// The system's signals as the tests name them.
int signalOf(std::string_view name) {
  if (name == "HUP") return 1;
  if (name == "USR1") return 10;
  if (name == "WINCH") return 28;
  return 0;  // KILL and STOP among them: they cannot be caught
}

const std::string kReopenForms =
    "PRAVEN_REOPEN takes signal:NAME (a signal that a process can catch, such as HUP or USR1), "
    "wait, or no value";
// The forms of the wait on a machine whose break time is `breakSeconds`,
// the longest wait `most` seconds.
std::string waitForms(int breakSeconds, const std::string& most) {
  return "PRAVEN_REOPEN_WAIT takes seconds from 0.1 to " + most +
         ", in steps of 0.1 (at most half of fs.lease-break-time, " + std::to_string(breakSeconds) +
         " s here)";
}
std::string waitForms(int breakSeconds) {
  return waitForms(breakSeconds,
                   std::to_string(breakSeconds / 2) + (breakSeconds % 2 != 0 ? ".5" : ""));
}
const std::string kNoWait =
    "PRAVEN_REOPEN_WAIT takes no value here: fs.lease-break-time is 0 s, so the system lets a "
    "writer through the run's lease at once; raise it to 1 s or more "
    "(sysctl fs.lease-break-time=45)";

// A setting's values, the break time, and what they choose: a way of
// reopening, its signal and its wait, or the line that refuses them.
struct ReopenCase {
  Text reopen;
  Text wait;
  int breakSeconds;
  Way way;
  int signal;
  std::string signalName;
  int waitMilliseconds;
  std::string refusal;
};

const ReopenCase kReopenCases[] = {
    // Unset or empty: refused writers, as a run always did.
    {std::nullopt, std::nullopt, 45, Way::kRefuse, 0, "", 10000, ""},
    {"", "", 45, Way::kRefuse, 0, "", 10000, ""},
    {"wait", std::nullopt, 45, Way::kWait, 0, "", 10000, ""},
    {"WAIT", "3", 45, Way::kWait, 0, "", 3000, ""},
    {"signal:HUP", std::nullopt, 45, Way::kSignal, 1, "HUP", 10000, ""},
    {"signal:SIGHUP", std::nullopt, 45, Way::kSignal, 1, "HUP", 10000, ""},
    {"signal:usr1", "22", 45, Way::kSignal, 10, "USR1", 22000, ""},
    {"Signal:SigWinch", "1", 45, Way::kSignal, 28, "WINCH", 1000, ""},
    {"wait", "1.5", 45, Way::kWait, 0, "", 1500, ""},
    {"wait", "22.5", 45, Way::kWait, 0, "", 22500, ""},
    {"wait", "0.1", 1, Way::kWait, 0, "", 100, ""},
    {"wait", "0.5", 1, Way::kWait, 0, "", 500, ""},
    {"wait", "007", 45, Way::kWait, 0, "", 7000, ""},
    // The default wait stays under half the lease break time.
    {"wait", std::nullopt, 9, Way::kWait, 0, "", 4500, ""},
    {"wait", std::nullopt, 1, Way::kWait, 0, "", 500, ""},
    // Refused: what is no form, a signal that is none or cannot be caught.
    {"signal:", std::nullopt, 45, Way::kRefuse, 0, "", 0, kReopenForms},
    {"signal:SIG", std::nullopt, 45, Way::kRefuse, 0, "", 0, kReopenForms},
    {"signal:KILL", std::nullopt, 45, Way::kRefuse, 0, "", 0, kReopenForms},
    {"signal:STOP", std::nullopt, 45, Way::kRefuse, 0, "", 0, kReopenForms},
    {"signal:1", std::nullopt, 45, Way::kRefuse, 0, "", 0, kReopenForms},
    {"signal:HUP ", std::nullopt, 45, Way::kRefuse, 0, "", 0, kReopenForms},
    {"HUP", std::nullopt, 45, Way::kRefuse, 0, "", 0, kReopenForms},
    {"waiting", std::nullopt, 45, Way::kRefuse, 0, "", 0, kReopenForms},
    {"yes", std::nullopt, 45, Way::kRefuse, 0, "", 0, kReopenForms},
    {"wait", "0", 45, Way::kRefuse, 0, "", 0, waitForms(45)},
    {"wait", "23", 45, Way::kRefuse, 0, "", 0, waitForms(45, "22.5")},
    {"wait", "22.6", 45, Way::kRefuse, 0, "", 0, waitForms(45)},
    {"wait", "0.0", 45, Way::kRefuse, 0, "", 0, waitForms(45)},
    {"wait", "-1", 45, Way::kRefuse, 0, "", 0, waitForms(45)},
    {"wait", "1.55", 45, Way::kRefuse, 0, "", 0, waitForms(45)},
    {"wait", "1.", 45, Way::kRefuse, 0, "", 0, waitForms(45)},
    {"wait", ".5", 45, Way::kRefuse, 0, "", 0, waitForms(45)},
    {"wait", "1,5", 45, Way::kRefuse, 0, "", 0, waitForms(45)},
    {"wait", "1.x", 45, Way::kRefuse, 0, "", 0, waitForms(45)},
    {"wait", "10s", 45, Way::kRefuse, 0, "", 0, waitForms(45)},
    {"wait", "99999999999", 45, Way::kRefuse, 0, "", 0, waitForms(45)},
    // Every range has a value: on a break time of 1 s, up to half of it.
    {"wait", "1", 1, Way::kRefuse, 0, "", 0, waitForms(1, "0.5")},
    {"wait", "0.6", 1, Way::kRefuse, 0, "", 0, waitForms(1, "0.5")},
    {"wait", "1", 2, Way::kWait, 0, "", 1000, ""},
    {"wait", "1.1", 2, Way::kRefuse, 0, "", 0, waitForms(2, "1")},
    // Where the system lets every writer through at once, no wait at all.
    {"wait", "0.1", 0, Way::kRefuse, 0, "", 0, kNoWait},
    // A bad wait is refused even while writers are refused anyway.
    {std::nullopt, "abc", 45, Way::kRefuse, 0, "", 0, waitForms(45)},
};

TEST(ReopenSetting, EachValueChoosesAWayOrIsRefusedWithTheForms) {
  for (const auto& c : kReopenCases) {
    SCOPED_TRACE(c.reopen.value_or("(unset)") + " / " + c.wait.value_or("(unset)") + " / " +
                 std::to_string(c.breakSeconds));
    const praven::ReopenChoice choice =
        praven::chooseReopen(c.reopen, c.wait, c.breakSeconds, signalOf);
    EXPECT_EQ(choice.refusal, c.refusal);
    if (!c.refusal.empty()) continue;
    EXPECT_EQ(choice.reopen.way, c.way);
    EXPECT_EQ(choice.reopen.signal, c.signal);
    EXPECT_EQ(choice.reopen.signalName, c.signalName);
    EXPECT_EQ(choice.reopen.waitMilliseconds, c.waitMilliseconds);
  }
}

// The system's own names: the POSIX platform's table.
TEST(ReopenSetting, TheSystemNamesItsSignals) {
  const praven::ReopenChoice choice = praven::chooseReopen(
      std::string("signal:TERM"), std::nullopt, 45,
      [](std::string_view name) { return runtime::posixProcesses().signalNumber(name); });
  EXPECT_EQ(choice.refusal, "");
  EXPECT_EQ(choice.reopen.signal, 15);
  EXPECT_EQ(runtime::posixProcesses().signalNumber("HUP"), 1);
  EXPECT_EQ(runtime::posixProcesses().signalNumber("KILL"), 0);
  EXPECT_EQ(runtime::posixProcesses().signalNumber("STOP"), 0);
  EXPECT_EQ(runtime::posixProcesses().signalNumber("NOSUCH"), 0);
  EXPECT_GT(runtime::posixProcesses().leaseBreakSeconds(), 0);
}

// A value the settings do not take stops the run with 5 and the line of
// its forms, before the log or the screen is touched.
TEST(ReopenSetting, TheBinaryRefusesABadValueBeforeAnythingChanges) {
  // The line names the machine's lease-break time, read here and by the run.
  const testing_support::SteadyLeaseBreakTime breakTime;
  if (!breakTime.held()) GTEST_SKIP() << breakTime.why();
  const struct {
    std::string entry;
    std::string line;
  } cases[] = {
      {"PRAVEN_REOPEN=signal:NOSUCH", kReopenForms},
      {"PRAVEN_REOPEN=hup", kReopenForms},
      {"PRAVEN_REOPEN_WAIT=0", waitForms(runtime::posixProcesses().leaseBreakSeconds())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    testing_support::TempDir dir;
    const std::string log = "Started 01/01/00 a run\r\n";
    testing_support::writeFile(dir.file("quolex.log"), log);
    const testing_support::RunResult run =
        testing_support::runPraven({"30"}, dir.path(), {c.entry});
    EXPECT_EQ(run.exitCode, 5);
    EXPECT_EQ(testing_support::maskAddresses(run.output),
              testing_support::report(runtime::errors::kIllegalFunctionCall) + c.line + "\r\n");
    EXPECT_EQ(testing_support::readFile(dir.file("quolex.log")), log);
  }
}

// On a machine whose break time is 1 s, the line names a wait the run
// takes, and the run takes it.
TEST(ReopenSetting, TheBinaryTakesTheWaitsItsLineNames) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to set fs.lease-break-time";
  const testing_support::LeaseBreakTime breakTime(1);
  const std::string log = "Started 01/01/00 a run\r\n";
  const struct {
    std::string entry;
    int exitCode;
    std::string line;
  } cases[] = {
      {"PRAVEN_REOPEN_WAIT=1", 5, waitForms(1, "0.5")},
      {"PRAVEN_REOPEN_WAIT=0.5", 0, ""},
      {"PRAVEN_REOPEN_WAIT=0.1", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    testing_support::TempDir dir;
    testing_support::writeFile(dir.file("quolex.log"), log);
    const testing_support::RunResult run =
        testing_support::runPraven({"30"}, dir.path(), {"PRAVEN_REOPEN=wait", c.entry});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    if (c.exitCode != 0) {
      EXPECT_EQ(testing_support::maskAddresses(run.output),
                testing_support::report(runtime::errors::kIllegalFunctionCall) + c.line + "\r\n");
    }
    EXPECT_EQ(testing_support::readFile(dir.file("quolex.log")), log);
  }
}

}  // namespace
