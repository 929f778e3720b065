// The built binary in a real terminal: a detached tmux session of 80 by 25
// on a private server, read back with capture-pane.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "entry/binary_output.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// Polls `done` every 20 ms until it holds or `limit` has passed.
bool waitFor(const std::function<bool()>& done,
             std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const Clock::time_point end = Clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string quoted(const std::string& word) {
  std::string text = "'";
  for (char c : word) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return text + "'";
}

// One tmux server of its own, killed with everything in it at the end.
class Terminal {
 public:
  // Runs `command` through the shell in a new 80 by 25 session.
  explicit Terminal(const std::string& command)
      : socket_("praven-test-" + std::to_string(getpid()) + "-" + std::to_string(++count_)) {
    tmux("new-session -d -x 80 -y 25 -s praven " + quoted(command));
  }
  ~Terminal() { tmux("kill-server"); }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // The screen's 25 rows, trailing blanks removed.
  std::vector<std::string> rows() {
    std::vector<std::string> lines;
    std::FILE* pipe =
        popen(("tmux -L " + socket_ + " capture-pane -p -t praven 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return lines;
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    pclose(pipe);
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    lines.resize(25);
    return lines;
  }

  std::string screen() {
    std::string text;
    for (const std::string& row : rows()) text += row + "\n";
    return text;
  }

  void sendKey(const std::string& key) { tmux("send-keys -t praven " + key); }

 private:
  void tmux(const std::string& arguments) {
    std::string command = "tmux -L " + socket_ + " -f /dev/null " + arguments + " >/dev/null 2>&1";
    static_cast<void>(std::system(command.c_str()));
  }

  static inline int count_ = 0;
  std::string socket_;
};

bool haveTmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

// The binary with `argument`, its exit code written to `status` when it
// ends; the pane stays open for reading afterwards.
std::string invocation(const std::string& argument, const std::string& status,
                       const std::string& before = "") {
  return before + quoted(testing_support::pravenBinary()) + " " + argument + "; echo $? > " +
         quoted(status) + "; exec cat";
}

std::string statusOf(const std::string& path) {
  return testing_support::fileExists(path) ? testing_support::readFile(path) : "";
}

TEST(Terminal, ReportThenPromptThenOneKeyEndsTheRun) {
  if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
  testing_support::TempDir dir;
  const std::string status = dir.file("status");
  Terminal terminal("cd " + quoted(dir.path()) + " && " + invocation("2147483648", status));

  ASSERT_TRUE(waitFor([&] {
    return terminal.screen().find("Hit any key to return to system") != std::string::npos;
  })) << terminal.screen();
  std::vector<std::string> rows = terminal.rows();
  EXPECT_EQ(rows[0], "");
  const std::string label = "Overflow in module PRAVEN   at address ";
  EXPECT_EQ(rows[1].substr(0, label.size()), label);
  EXPECT_TRUE(entry_test::isAddress(rows[1].substr(std::min(label.size(), rows[1].size()))))
      << rows[1];
  EXPECT_EQ(rows[2], "");
  EXPECT_EQ(rows[3], "Hit any key to return to system");

  // Still waiting for the key.
  EXPECT_FALSE(waitFor([&] { return !statusOf(status).empty(); }, std::chrono::milliseconds(300)));
  terminal.sendKey("x");
  ASSERT_TRUE(waitFor([&] { return !statusOf(status).empty(); })) << terminal.screen();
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
  terminal.sendKey("y");
  ASSERT_TRUE(waitFor([&] {
    return terminal.screen().find("Hit any key to return to system") != std::string::npos;
  })) << terminal.screen();
  EXPECT_FALSE(waitFor([&] { return !statusOf(status).empty(); }, std::chrono::milliseconds(300)));
  terminal.sendKey("z");
  ASSERT_TRUE(waitFor([&] { return !statusOf(status).empty(); })) << terminal.screen();
  EXPECT_EQ(statusOf(status), "6\n");
}

TEST(Terminal, UsageTextShowsWithoutAPrompt) {
  if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
  testing_support::TempDir dir;
  const std::string status = dir.file("status");
  Terminal terminal("cd " + quoted(dir.path()) + " && " + invocation("", status));
  ASSERT_TRUE(waitFor([&] { return !statusOf(status).empty(); })) << terminal.screen();
  EXPECT_EQ(statusOf(status), "0\n");
  std::vector<std::string> rows = terminal.rows();
  EXPECT_EQ(rows[0], "YOU MUST SPECIFY THE # OF DAYS, TO KEEP");
  EXPECT_EQ(rows[1], "FROM THE LOG, ON THE COMMAND LINE!");
  EXPECT_EQ(rows[2], "");
}

}  // namespace
