// The trimming pass as a user sees it in a real terminal: the screen
// cleared, the header in blinking yellow on black, and the terminal's own
// rendition back for whatever the shell prints afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fixtures/log_dates.h"
#include "support/run_binary.h"
#include "support/same_day.h"
#include "support/temp_dir.h"
#include "support/tmux_session.h"

namespace testing_support {
namespace {

// PC colour 14 with blinking on black: the bright yellow of the terminal.
const Rendition kHeaderColour{.blink = true, .foreground = 93, .background = 40};
const Rendition kTerminalDefault{};

std::string started(std::chrono::sys_days today, int daysAgo) {
  return "Started " + logDate(today, daysAgo) + " 08:00:00 run\r\n";
}

// The log has an older run, the run of 30 days ago and one of today.
std::string logOf(std::chrono::sys_days today) {
  return started(today, 45) + " old activity\r\n" + started(today, 30) + " activity\r\n" +
         started(today, 0) + " today\r\n";
}

std::string keptOf(std::chrono::sys_days today) {
  return started(today, 30) + " activity\r\n" + started(today, 0) + " today\r\n";
}

struct PaneRun {
  bool ended = false;
  std::vector<std::vector<Cell>> cells;
  std::string screen;  // the plain rows, for failure messages
  std::string log;
  std::string logBefore;
  std::string keptLog;
  bool backupLeft = false;
};

// Fills the top of the pane with coloured shell output, runs the binary
// with `argument` in a directory holding a fresh log, then lets the shell
// print the exit status in whatever rendition the terminal is left in; all
// on one day, so that the log and the tool agree on today.
PaneRun runInPane(const std::string& argument) {
  return onOneDay([&](std::chrono::sys_days today) {
    PaneRun run;
    TempDir dir;
    run.logBefore = logOf(today);
    run.keptLog = keptOf(today);
    writeFile(dir.file("quolex.log"), run.logBefore);
    {
      TmuxSession pane("cd " + shellQuoted(dir.path()) +
                       " && for i in 1 2 3 4 5 6; do printf '\\033[32mshell line %s\\033[0m\\n' $i;"
                       " done; " +
                       shellQuoted(pravenBinary()) + " " + argument +
                       "; echo \"exit=$?\"; exec cat");
      run.ended = waitFor([&] {
        for (const std::string& row : pane.rows()) {
          if (row.rfind("exit=", 0) == 0 && row.size() > 5) return true;
        }
        return false;
      });
      run.cells = pane.cells();
      run.screen = pane.screen();
    }
    run.log = readFile(dir.file("quolex.log"));
    run.backupLeft = fileExists(dir.file("quolex.bak"));
    return run;
  });
}

// Each cell of `row` drawn in `rendition`; a failure names the first cell
// that is not.
void expectDrawnIn(const std::vector<Cell>& row, const Rendition& rendition, size_t number) {
  for (size_t column = 0; column < row.size(); ++column) {
    if (row[column].rendition == rendition) continue;
    ADD_FAILURE() << "row " << number << ", column " << column + 1 << " '" << row[column].character
                  << "' is drawn in " << testing::PrintToString(row[column].rendition) << ", not "
                  << testing::PrintToString(rendition);
    return;
  }
}

struct Case {
  std::string name;
  std::string argument;
  std::vector<std::string> shown;  // the rows the tool draws in the header colour
  bool trimmed;                    // else the log is left as it was
};

TEST(TrimTerminal, HeaderBlinksInYellowOnAClearedScreenThenTheTerminalColoursComeBack) {
  if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
  const Case cases[] = {
      {"kept from 30 days ago", "30", {"TRIMMING LOG", "KEEPING LAST  30  DAYS..."}, true},
      {"no run on the cutoff date",
       "-5",
       {"TRIMMING LOG", "KEEPING LAST -5  DAYS...",
        "NO RUN STARTED ON THE CUTOFF DATE, LOG LEFT AS IT WAS"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PaneRun run = runInPane(c.argument);
    ASSERT_TRUE(run.ended) << run.screen;

    const size_t shown = c.shown.size();
    for (size_t row = 0; row < shown; ++row) {
      EXPECT_EQ(textOf(run.cells[row]), c.shown[row]) << run.screen;
      expectDrawnIn(run.cells[row], kHeaderColour, row + 1);
    }
    // The shell prints on the next row, in the terminal's own rendition.
    EXPECT_EQ(textOf(run.cells[shown]), "exit=0") << run.screen;
    expectDrawnIn(run.cells[shown], kTerminalDefault, shown + 1);
    // The shell's earlier lines went with the clear screen.
    for (size_t row = shown + 1; row < run.cells.size(); ++row) {
      EXPECT_EQ(textOf(run.cells[row]), "") << "row " << row + 1 << "\n" << run.screen;
    }
    EXPECT_EQ(run.screen.find("shell line"), std::string::npos) << run.screen;

    EXPECT_EQ(run.log, c.trimmed ? run.keptLog : run.logBefore);
    EXPECT_FALSE(run.backupLeft);
  }
}

}  // namespace
}  // namespace testing_support
