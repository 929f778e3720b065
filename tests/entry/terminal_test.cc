// The built binary in a real terminal: a detached tmux session of 80 by 25
// on a private server, read back with capture-pane.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "runtime/errors/messages.h"
#include "support/report_form.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"
#include "support/tmux_session.h"

namespace {

using testing_support::haveTmux;
using testing_support::waitFor;
using Terminal = testing_support::TmuxSession;

std::string quoted(const std::string& word) { return testing_support::shellQuoted(word); }

// The binary with `argument`, its exit code written to `status` when it
// ends; the pane stays open for reading afterwards.
std::string invocation(const std::string& argument, const std::string& status,
                       const std::string& before = "") {
  // `argument` and `before` go into the shell line unquoted: an empty `argument` gives the binary
  // no word at all, and `before` must bring its own separator, as "sleep 0.5; " does.
  return before + quoted(testing_support::pravenBinary()) + " " + argument + "; echo $? > " +
         quoted(status) + "; exec cat";
}

// A missing file and one the shell has opened but not yet written both read as "", so a test that
// waits for text here never takes a half-made file for an exit code.
std::string statusOf(const std::string& path) {
  return testing_support::fileExists(path) ? testing_support::readFile(path) : "";
}

TEST(Terminal, ReportThenPromptThenOneKeyEndsTheRun) {
  if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
  testing_support::TempDir dir;
  const std::string status = dir.file("status");
  Terminal terminal("cd " + quoted(dir.path()) + " && " + invocation("2147483648", status));

  // The pane fills while the test runs, so the rows are read only once the prompt, the last thing
  // expected, is on the screen.
  ASSERT_TRUE(waitFor([&] {
    return terminal.screen().find("Hit any key to return to system") != std::string::npos;
  })) << terminal.screen();
  std::vector<std::string> rows = terminal.rows();
  EXPECT_EQ(rows[0], "");
  // 2147483648 is one more than the largest signed 32-bit number, 2147483647, hence the overflow
  // text. The label stops before the address, whose form alone is checked.
  const std::string label =
      std::string(runtime::messageText(runtime::valueOf(runtime::errors::kOverflow))) +
      " in module PRAVEN   at address ";
  EXPECT_EQ(rows[1].substr(0, label.size()), label);
  // substr throws when its start lies past the end of the string; the min turns a row shorter than
  // the label into an empty address, a plain test failure that prints the row.
  EXPECT_TRUE(testing_support::isAddress(rows[1].substr(std::min(label.size(), rows[1].size()))))
      << rows[1];
  EXPECT_EQ(rows[2], "");
  EXPECT_EQ(rows[3], "Hit any key to return to system");

  // Still waiting for the key.
  EXPECT_FALSE(waitFor([&] { return !statusOf(status).empty(); }, std::chrono::milliseconds(300)));
  terminal.sendKey("x");
  ASSERT_TRUE(waitFor([&] { return !statusOf(status).empty(); })) << terminal.screen();
  // The 6 is the binary's exit code, and echo adds the line end.
  EXPECT_EQ(statusOf(status), "6\n");
  // The key was read without echo.
  EXPECT_EQ(terminal.rows()[3], "Hit any key to return to system");
}

TEST(Terminal, KeyTypedBeforeThePromptDoesNotEndTheWait) {
  if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
  testing_support::TempDir dir;
  const std::string status = dir.file("status");
  // The key goes in while the shell still sleeps, before the binary runs.
  Terminal terminal("cd " + quoted(dir.path()) + " && " +
                    invocation("1e400", status, "sleep 0.5; "));
  // Sent as soon as the session exists, so it has to arrive within the half second of sleep to
  // count as typed early.
  terminal.sendKey("y");
  ASSERT_TRUE(waitFor([&] {
    return terminal.screen().find("Hit any key to return to system") != std::string::npos;
  })) << terminal.screen();
  // This wait is meant to run out: the status staying empty for 300 ms after the prompt shows that
  // the early "y" was not taken as the answer.
  EXPECT_FALSE(waitFor([&] { return !statusOf(status).empty(); }, std::chrono::milliseconds(300)));
  // A key sent after the prompt must still end the run, so the early one was dropped without
  // blocking later input.
  terminal.sendKey("z");
  ASSERT_TRUE(waitFor([&] { return !statusOf(status).empty(); })) << terminal.screen();
  EXPECT_EQ(statusOf(status), "6\n");
}

TEST(Terminal, UsageTextShowsWithoutAPrompt) {
  if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
  testing_support::TempDir dir;
  const std::string status = dir.file("status");
  // No key is sent in this test, so a status that fills at all shows that the run ended without
  // waiting for one.
  Terminal terminal("cd " + quoted(dir.path()) + " && " + invocation("", status));
  ASSERT_TRUE(waitFor([&] { return !statusOf(status).empty(); })) << terminal.screen();
  EXPECT_EQ(statusOf(status), "0\n");
  std::vector<std::string> rows = terminal.rows();
  EXPECT_EQ(rows[0], "YOU MUST SPECIFY THE # OF DAYS, TO KEEP");
  EXPECT_EQ(rows[1], "FROM THE LOG, ON THE COMMAND LINE!");
  EXPECT_EQ(rows[2], "");
}

}  // namespace
