// Bytes of the directory owner's choosing in the report of the real binary:
// a writer whose process name and a directory whose path are full of escape
// sequences and line ends. The report shows them escaped on its own line,
// in the captured output and on a real terminal, which neither clears,
// hides nor retitles anything, and shows no line that the bytes forge.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "runtime/errors/messages.h"
#include "runtime/errors/shown_text.h"
#include "support/report_form.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"
#include "support/tmux_session.h"

namespace testing_support {
namespace {

// At most 15 bytes, as the kernel keeps a name: a new window title, a line
// end and the start of hidden text.
const std::string kWriterName = "\x1b]2;pwn\a\r\n\x1b[8m";

// The directory's components below the test's own: a title, a clear screen
// and a forged line that says where the whole log is, a right-to-left
// override that shows a name back to front and a line separator, then
// hidden text.
const std::vector<std::string> kHostileComponents = {
    "\x1b]0;owned\a\x1b[2J\r\nThe whole of ",
    // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one string, split to end the hex escape
    "srv\xe2\x80\xae"
    "eno\xe2\x80\xa8The whole of ",
    "quolex",
    "quolex.log is in ",
    "srv",
    "quolex",
    // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one string, split to end the hex escape
    "quolex.bak\r\n\x1b[8m\xc2\x9b"
    "2J\xff",
};

// A process named kWriterName that holds `log` open for writing until it
// is killed.
class HostileWriter {
 public:
  explicit HostileWriter(const std::string& log) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      prctl(PR_SET_NAME, kWriterName.c_str());
      const int fd = open(log.c_str(), O_WRONLY | O_APPEND);
      const char ok = fd >= 0 ? 'y' : 'n';
      if (write(ready[1], &ok, 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    char ok = 'n';
    ready_ = read(ready[0], &ok, 1) == 1 && ok == 'y';
    close(ready[0]);
  }
  ~HostileWriter() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  HostileWriter(const HostileWriter&) = delete;
  HostileWriter& operator=(const HostileWriter&) = delete;

  [[nodiscard]] bool ready() const { return ready_; }
  [[nodiscard]] pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

// Every blank out of `text`: the terminal breaks a long line into rows of
// 80 and drops the blanks at a row's end.
std::string withoutBlanks(std::string text) {
  std::erase(text, ' ');
  return text;
}

class HostileBytes : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string path = base_.path();
    for (const std::string& component : kHostileComponents) {
      path += "/" + component;
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << shownText(path);
    }
    directory_ = path;
    log_ = directory_ + "/quolex.log";
    writeFile(log_, "Started 01/01/24 an old run\r\n");
  }

  // The line the report must end with for a writer of number `pid`.
  [[nodiscard]] std::string writerLine(pid_t pid) const {
    return "Process " + std::to_string(pid) + " (" + runtime::shownText(kWriterName) + ") has " +
           runtime::shownText(log_) + " open for writing";
  }

  static std::string shownText(const std::string& bytes) { return runtime::shownText(bytes); }

  TempDir base_;
  std::string directory_;
  std::string log_;
};

TEST_F(HostileBytes, TheCapturedReportShowsThemEscapedOnItsOwnLine) {
  HostileWriter writer(log_);
  ASSERT_TRUE(writer.ready());
  const RunResult run = runPraven({"30"}, directory_);
  EXPECT_EQ(run.exitCode, 70) << shownText(run.output);
  // The report, then the writer's line, and nothing else: no byte of the
  // name or the path ends a line or begins a sequence.
  EXPECT_EQ(maskAddresses(run.output),
            report(runtime::errors::kPermissionDenied) + writerLine(writer.pid()) + "\r\n")
      << shownText(run.output);
  EXPECT_EQ(run.output.find('\x1b'), std::string::npos);
  EXPECT_EQ(run.output.find("\r\nThe whole of"), std::string::npos);
  EXPECT_EQ(run.output.find("\xe2\x80\xae"), std::string::npos);
  EXPECT_EQ(run.output.find("\xe2\x80\xa8"), std::string::npos);
  EXPECT_EQ(readFile(log_), "Started 01/01/24 an old run\r\n");
  EXPECT_FALSE(fileExists(directory_ + "/quolex.bak"));
}

// The line that another run is at work in the directory (its lock held
// by a process named kWriterName) names the directory and the holder:
// escaped the same way, on one line.
TEST_F(HostileBytes, TheLineOfAnotherRunShowsTheDirectoryEscaped) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    close(ready[0]);
    prctl(PR_SET_NAME, kWriterName.c_str());
    const int directory = open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const char ok = directory >= 0 && flock(directory, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  char ok = 'n';
  EXPECT_EQ(read(ready[0], &ok, 1), 1);
  close(ready[0]);
  const RunResult run = runPraven({"30"}, directory_);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  ASSERT_EQ(ok, 'y');
  EXPECT_EQ(run.exitCode, 70) << shownText(run.output);
  EXPECT_EQ(maskAddresses(run.output), report(runtime::errors::kPermissionDenied) +
                                           "Another run is working in " + shownText(directory_) +
                                           ": process " + std::to_string(holder) + " (" +
                                           shownText(kWriterName) + ") holds its lock\r\n")
      << shownText(run.output);
  EXPECT_EQ(readFile(log_), "Started 01/01/24 an old run\r\n");
}

TEST_F(HostileBytes, ATerminalShowsThemAndObeysNone) {
  if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
  HostileWriter writer(log_);
  ASSERT_TRUE(writer.ready());
  const std::string status = base_.file("status");
  TmuxSession terminal("cd " + shellQuoted(directory_) + " && " + shellQuoted(pravenBinary()) +
                       " 30; echo $? > " + shellQuoted(status) + "; exec cat");
  const std::string titleBefore = terminal.title();
  ASSERT_TRUE(waitFor([&] {
    return terminal.screen().find("Hit any key to return to system") != std::string::npos;
  })) << terminal.screen();
  const std::vector<std::string> rows = terminal.rows();
  const std::string title = terminal.title();
  terminal.sendKey("x");
  ASSERT_TRUE(waitFor([&] { return fileExists(status) && !readFile(status).empty(); }))
      << terminal.screen();
  EXPECT_EQ(readFile(status), "70\n");

  // The run clears the screen and reports on its second row; a clear
  // screen obeyed after that would have taken the report away. The
  // writer's line follows over as many rows as it takes, then an empty row
  // and the prompt.
  const std::string label =
      std::string(runtime::messageText(70)) + " in module PRAVEN   at address ";
  EXPECT_EQ(rows[0], "") << terminal.screen();
  EXPECT_EQ(rows[1].substr(0, label.size()), label) << terminal.screen();
  size_t prompt = 2;
  while (prompt < rows.size() && rows[prompt] != "Hit any key to return to system") ++prompt;
  ASSERT_LT(prompt, rows.size());
  EXPECT_EQ(rows[prompt - 1], "");
  std::string note;
  for (size_t row = 2; row + 1 < prompt; ++row) note += rows[row];
  EXPECT_EQ(withoutBlanks(note), withoutBlanks(writerLine(writer.pid()))) << terminal.screen();
  for (const std::string& row : rows) EXPECT_FALSE(row.starts_with("The whole of")) << row;
  // Nothing retitled the window.
  EXPECT_EQ(title, titleBefore);
  EXPECT_EQ(title.find("pwn"), std::string::npos);
  EXPECT_EQ(title.find("owned"), std::string::npos);
}

}  // namespace
}  // namespace testing_support
