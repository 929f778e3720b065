// The shared judge of outcomes on end states made by hand: what each kind
// of run may leave, and the traps it must find.
#include "support/outcome_judge.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/report_form.h"

namespace testing_support {
namespace {

// Two log lines. The second alone is kTrim, so a file's content tells the whole log from the
// trimmed one.
const std::string kWhole = "Started 01/01/24 old\r\nStarted 02/14/24 kept\r\n";
const std::string kTrim = "Started 02/14/24 kept\r\n";
// Serves both as the output a good trim is expected to print and as the start of every stopped
// run's output.
const std::string kHeader = "TRIMMING LOG\r\nKEEPING LAST  30  DAYS...\r\n";

// A report of `number` as the binary writes it, then `notes`.
std::string stoppedWith(runtime::ErrorNumber number, const std::string& notes = {}) {
  // report() gives the text with kMaskedAddress in place of an address, so a concrete one goes in
  // before the judge sees it. The mask has to be in the text: if find returned npos, replace would
  // throw std::out_of_range.
  std::string report = testing_support::report(number);
  report.replace(report.find(kMaskedAddress), kMaskedAddress.size(), "0001:0042");
  // The notes come last, after the report, which is where the rows put the lines that say where
  // the logs are.
  return kHeader + report + notes;
}

// Each row is one end state: the files left in /d, how the process ended and what it printed. The
// judge must name the outcome and find a fault exactly where the row says there is one. Many rows
// come in pairs that differ in one detail, so that a judge that ignored that detail would fail one
// of the two.
TEST(OutcomeJudge, DecidesFromTheFilesAndTheReport) {
  using enum runtime::ErrorNumber;
  // The lines give full paths while the rows' files are keyed by bare name: /d here is the
  // directory handed to the judge, so /d/quolex.bak is the key quolex.bak.
  const std::string whole = "The whole of /d/quolex.log is in /d/quolex.bak\r\n";
  const std::string reached =
      "A process that opened /d/quolex.log as the names went back writes to "
      "/d/.quolex.log.new, after the trim\r\n";
  // The rows fill these members by position, so a new or moved member means editing every row. The
  // two bools side by side would swap without a compile error.
  const struct {
    const char* what;
    std::map<std::string, std::string> files;
    // 57 goes with kDeviceIoError and 70 with kPermissionDenied; the row that pairs 70 with
    // kDeviceIoError is faulty for that alone. 143 is 128 + 15, the usual code for a stop by
    // SIGTERM. The killed rows have -1 and no output.
    int exitCode;
    std::string output;
    bool killed;
    // Goes into the expectation, not the end state. The last two rows leave the same files, only a
    // backup: with true that is kLapsed without fault, with false it is kBroken.
    bool namesMayLapse;
    Outcome outcome;
    // Kept apart from the outcome, since a run can be kUndone or kTrimmed and still be at fault,
    // as when it leaves a backup that no line names.
    bool faulty;
  } cases[] = {
      {"a trim", {{"quolex.log", kTrim}}, 0, kHeader, false, false, Outcome::kTrimmed, false},
      {"a trim with a backup left",
       {{"quolex.log", kTrim}, {"quolex.bak", kWhole}},
       0,
       kHeader,
       false,
       false,
       Outcome::kBroken,
       true},
      {"exit 0 with the log as it was",
       {{"quolex.log", kWhole}},
       0,
       kHeader,
       false,
       false,
       Outcome::kBroken,
       true},
      {"undone",
       {{"quolex.log", kWhole}},
       57,
       stoppedWith(kDeviceIoError),
       false,
       false,
       Outcome::kUndone,
       false},
      {"undone, with a backup no line names",
       {{"quolex.log", kWhole}, {"quolex.bak", kWhole}},
       57,
       stoppedWith(kDeviceIoError),
       false,
       false,
       Outcome::kUndone,
       true},
      {"the exit code is not the report's",
       {{"quolex.log", kWhole}},
       70,
       stoppedWith(kDeviceIoError),
       false,
       false,
       Outcome::kUndone,
       true},
      {"the trim stands with no line",
       {{"quolex.log", kTrim}},
       57,
       stoppedWith(kDeviceIoError),
       false,
       false,
       Outcome::kBroken,
       true},
      {"the trim stands, the whole log where a line says",
       {{"quolex.log", kTrim}, {"quolex.bak", kWhole}},
       57,
       stoppedWith(kDeviceIoError, whole),
       false,
       false,
       Outcome::kBothStand,
       false},
      {"a line that says the whole log is where it is not",
       {{"quolex.log", kTrim}, {"quolex.bak", kTrim}},
       57,
       stoppedWith(kDeviceIoError, whole),
       false,
       false,
       Outcome::kBothStand,
       true},
      {"the old log gone, as a line says",
       {{"quolex.log", kTrim}},
       57,
       stoppedWith(kDeviceIoError, "The trimmed log is in /d/quolex.log; the old one is gone\r\n"),
       false,
       false,
       Outcome::kTrimmed,
       false},
      {"a line that says the old log is gone while a backup holds it",
       {{"quolex.log", kTrim}, {"quolex.bak", kWhole}},
       57,
       stoppedWith(kDeviceIoError, "The trimmed log is in /d/quolex.log; the old one is gone\r\n"),
       false,
       false,
       Outcome::kTrimmed,
       true},
      {"a line no stop prints",
       {{"quolex.log", kWhole}},
       70,
       stoppedWith(kPermissionDenied, "The whole of /srv/quolex/quolex.log is fine\r\n"),
       false,
       false,
       Outcome::kUndone,
       true},
      {"the log as it was, the new one kept where a line says a process writes",
       {{"quolex.log", kWhole}, {".quolex.log.new", kTrim}},
       57,
       stoppedWith(kDeviceIoError, reached),
       false,
       false,
       Outcome::kUndone,
       false},
      {"a line that says a process writes to a file that is not there",
       {{"quolex.log", kWhole}},
       57,
       stoppedWith(kDeviceIoError, reached),
       false,
       false,
       Outcome::kUndone,
       true},
      {"a stop by a signal after the exchange",
       {{"quolex.log", kTrim}},
       143,
       kHeader,
       false,
       false,
       Outcome::kTrimmed,
       false},
      {"a stop by a signal that leaves a backup",
       {{"quolex.log", kTrim}, {"quolex.bak", kWhole}},
       143,
       kHeader,
       false,
       false,
       Outcome::kTrimmed,
       true},
      {"killed",
       {{"quolex.log", kWhole}, {".quolex.log.new", "Start"}},
       -1,
       "",
       true,
       false,
       Outcome::kUndone,
       false},
      {"killed between two moves",
       {{"quolex.bak", kWhole}},
       -1,
       "",
       true,
       true,
       Outcome::kLapsed,
       false},
      {"killed with no log where the names are exchanged",
       {{"quolex.bak", kWhole}},
       -1,
       "",
       true,
       false,
       Outcome::kBroken,
       true},
  };
  for (const auto& c : cases) {
    // Names the row in each failure message, as all rows fail on the same source lines.
    SCOPED_TRACE(c.what);
    // The same good run is expected in every row, exit code 0 and the bare header; only
    // namesMayLapse changes. What the row's process really did goes into the EndState.
    const Expectation expected{{kWhole}, kTrim, 0, kHeader, c.namesMayLapse};
    const Verdict verdict =
        judge(expected, EndState{"/d", c.files, c.killed, c.exitCode, c.output});
    // Compares whether there is a fault, not its wording. The message shows the first fault, and
    // the test for empty keeps front() off an empty list.
    EXPECT_EQ(!verdict.faults.empty(), c.faulty)
        << (verdict.faults.empty() ? "no fault" : verdict.faults.front());
    // For a faulty row marked kBroken the fault is the whole check and the outcome is not
    // compared. Other faulty rows still check it: the undone run with an unnamed backup must come
    // out as kUndone.
    if (!c.faulty || c.outcome != Outcome::kBroken) {
      EXPECT_EQ(verdict.outcome, c.outcome);
    }
  }
}

// A private file beside a whole log or the trim is left to the caller,
// which knows whether its removal was what failed.
TEST(OutcomeJudge, APrivateFileBesideTheLogIsForTheCallerToAllow) {
  const Expectation expected{{kWhole}, kTrim, 0, kHeader, false};
  const Verdict verdict =
      judge(expected,
            EndState{"/d", {{"quolex.log", kTrim}, {".quolex.log.new", ""}}, false, 0, kHeader});
  // Exit code 0 and the trim in place make a good run, and the leftover private file must not
  // count as a fault by itself.
  EXPECT_TRUE(verdict.faults.empty());
  // The file is reported by its bare name even though it is empty, so the caller can decide on it.
  EXPECT_EQ(verdict.strayPrivateFiles, std::vector<std::string>{".quolex.log.new"});
}

}  // namespace
}  // namespace testing_support
