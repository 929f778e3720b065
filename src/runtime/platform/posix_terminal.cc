// The terminal on POSIX systems: standard input and output.
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "pending_output.h"
#include "posix_retry.h"
#include "terminal.h"

namespace runtime {
namespace {

using posix_retry::OnStop;

class PosixTerminal final : public Terminal {
 public:
  bool isTerminal(int stream) override { return isatty(stream) == 1; }

  int terminalColumns() override {
    struct winsize size {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
  }

  // Output goes out in whole lines: the lines printed one after another
  // wait, so that they go out in one write, until the run next reads a
  // file, pauses, waits for a key or ends; what does not end a line waits
  // for the rest of it.
  void writeOutput(std::string_view bytes) override { pending_output::add(bytes); }

  void waitForKey() override {
    pending_output::flush();
    struct termios saved {};
    if (tcgetattr(STDIN_FILENO, &saved) != 0) return;
    struct termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // TCSAFLUSH discards what was typed before the prompt.
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) == 0) {
      char key;
      (void)posix_retry::retried([&] { return ::read(STDIN_FILENO, &key, 1); }, OnStop::kGiveUp);
      // The rest of a multi-byte key (an arrow, a function key) goes too.
      tcflush(STDIN_FILENO, TCIFLUSH);
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  }
};

}  // namespace

Terminal& posixTerminal() {
  static PosixTerminal instance;
  return instance;
}

}  // namespace runtime
