// A stop signal in a real terminal: during the pass the log goes back as it
// was, at the prompt the terminal's settings come back, and either way the
// shell gets the conventional status and its own rendition.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/log_dates.h"
#include "support/new_log.h"
#include "support/run_binary.h"
#include "support/same_day.h"
#include "support/temp_dir.h"
#include "support/tmux_session.h"

namespace testing_support {
namespace {

const Rendition kTerminalDefault{};

struct SignalledRun {
  bool ended = false;
  std::string screen;
  std::vector<std::vector<Cell>> cells;
  std::string statusRow;
};

// Runs `command` (which writes its pid to the file "pid" before it execs
// the tool) in a pane, between two records of the terminal's settings;
// once `ready` holds for the screen, sends `signal` to the tool.
SignalledRun runAndSignal(const TempDir& dir, const std::string& command,
                          const std::function<bool(const std::string&)>& ready, int signal) {
  SignalledRun run;
  TmuxSession pane("cd " + shellQuoted(dir.path()) + " && stty -a > before.stty; " + command +
                   "; echo \"status=$?\"; stty -a > after.stty; exec cat");
  const bool isReady = waitFor([&] { return fileExists(dir.file("pid")) && ready(pane.screen()); });
  EXPECT_TRUE(isReady) << pane.screen();
  const int pid = std::stoi(readFile(dir.file("pid")));
  EXPECT_EQ(kill(pid, signal), 0);
  run.ended = waitFor([&] {
    for (const std::string& row : pane.rows()) {
      if (row.rfind("status=", 0) == 0 && row.size() > 7) return fileExists(dir.file("after.stty"));
    }
    return false;
  });
  run.screen = pane.screen();
  run.cells = pane.cells();
  for (size_t row = 0; row < run.cells.size(); ++row) {
    const std::string text = textOf(run.cells[row]);
    if (text.rfind("status=", 0) == 0) {
      run.statusRow = text;
      for (const Cell& cell : run.cells[row]) {
        EXPECT_EQ(cell.rendition, kTerminalDefault) << run.screen;
      }
    }
  }
  return run;
}

std::string pidThen(const std::string& command) {
  return "sh -c 'echo $$ > pid; exec \"$0\" \"$@\"' " + command;
}

TEST(TrimSignals, TerminateAtThePromptRestoresTheTerminal) {
  if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;  // no log: the run stops with its report and prompts
  const SignalledRun run = runAndSignal(
      dir, pidThen(shellQuoted(pravenBinary()) + " 30"),
      [](const std::string& screen) {
        return screen.find("Hit any key to return to system") != std::string::npos;
      },
      SIGTERM);
  ASSERT_TRUE(run.ended) << run.screen;
  EXPECT_EQ(run.statusRow, "status=" + std::to_string(128 + SIGTERM)) << run.screen;
  EXPECT_EQ(readFile(dir.file("after.stty")), readFile(dir.file("before.stty")));
}

// The run is held inside the sync of the new log, once all of the trim is
// written under its private name and before it takes the log's, while the
// signal comes: the log's name was never touched, and the new log goes.
TEST(TrimSignals, InterruptDuringThePassLeavesTheLogAsItWas) {
  if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
  if (spawnCaptured({"strace", "-V"}, "/", {"PATH=/usr/bin:/bin"}).status != 0) {
    GTEST_SKIP() << "strace is not installed";
  }
  // A fresh directory for each attempt: the run's own files are waited for.
  std::unique_ptr<TempDir> dir;
  std::string log;
  const SignalledRun run = onOneDay([&](std::chrono::sys_days today) {
    dir = std::make_unique<TempDir>();
    log = "Started " + logDate(today, 45) + " old\r\n";
    for (int i = 0; i < 5000; ++i) log += "an older line of some forty characters\r\n";
    const std::string kept =
        "Started " + logDate(today, 30) + " kept\r\nStarted " + logDate(today, 0) + "\r\n";
    log += kept;
    writeFile(dir->file("quolex.log"), log);
    // The leak checker of a sanitizer build cannot work under strace.
    const std::string traced =
        "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 "
        "strace -f -o /dev/null -e trace=fsync "
        "-e inject=fsync:delay_enter=3000000:when=1 " +
        pidThen(shellQuoted(pravenBinary()) + " 30");
    return runAndSignal(
        *dir, traced,
        [&](const std::string&) {
          // By its size: an open of the new log would wait for the run.
          const std::string newLog = newLogPath(dir->path());
          struct stat info {};
          return !newLog.empty() && stat(newLog.c_str(), &info) == 0 &&
                 static_cast<size_t>(info.st_size) == kept.size();
        },
        SIGINT);
  });
  ASSERT_TRUE(run.ended) << run.screen;
  EXPECT_EQ(run.statusRow, "status=" + std::to_string(128 + SIGINT)) << run.screen;
  EXPECT_EQ(readFile(dir->file("quolex.log")), log);
  EXPECT_FALSE(fileExists(dir->file("quolex.bak")));
  EXPECT_FALSE(fileExists(dir->file(".quolex.log.new")));
  EXPECT_EQ(readFile(dir->file("after.stty")), readFile(dir->file("before.stty")));
}

}  // namespace
}  // namespace testing_support
