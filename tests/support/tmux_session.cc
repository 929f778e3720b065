#include "support/tmux_session.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <thread>

namespace testing_support {
namespace {

constexpr size_t kRows = 25;

// The numbers of an SGR sequence; an empty one means 0. Sub-parameters
// (38:5:n) count like parameters.
std::vector<int> parametersOf(const std::string& text) {
  std::vector<int> numbers{0};
  for (char c : text) {
    if (c == ';' || c == ':') {
      numbers.push_back(0);
    } else if (c >= '0' && c <= '9' && numbers.back() < 100000) {
      numbers.back() = numbers.back() * 10 + (c - '0');
    }
  }
  return numbers;
}

// An indexed colour as the code of its basic or bright set.
int indexedColour(int index, int basic, int bright) {
  if (index < 8) return basic + index;
  if (index < 16) return bright + index - 8;
  return 256 + index;
}

void applySgr(const std::string& text, Rendition& rendition) {
  std::vector<int> p = parametersOf(text);
  for (size_t i = 0; i < p.size(); ++i) {
    int n = p[i];
    if (n == 0) {
      rendition = Rendition{};
    } else if (n == 1) {
      rendition.bold = true;
    } else if (n == 22) {
      rendition.bold = false;
    } else if (n == 5 || n == 6) {
      rendition.blink = true;
    } else if (n == 25) {
      rendition.blink = false;
    } else if (n == 7) {
      rendition.reverse = true;
    } else if (n == 27) {
      rendition.reverse = false;
    } else if ((n >= 30 && n <= 37) || (n >= 90 && n <= 97)) {
      rendition.foreground = n;
    } else if (n == 39) {
      rendition.foreground = -1;
    } else if ((n >= 40 && n <= 47) || (n >= 100 && n <= 107)) {
      rendition.background = n;
    } else if (n == 49) {
      rendition.background = -1;
    } else if ((n == 38 || n == 48) && i + 1 < p.size()) {
      int& colour = n == 38 ? rendition.foreground : rendition.background;
      if (p[i + 1] == 5 && i + 2 < p.size()) {
        colour = n == 38 ? indexedColour(p[i + 2], 30, 90) : indexedColour(p[i + 2], 40, 100);
        i += 2;
      } else if (p[i + 1] == 2 && i + 4 < p.size()) {
        colour = 1000;  // a direct colour; the tests never draw one
        i += 4;
      }
    }
  }
}

// The cells of capture-pane -e output. tmux carries the rendition over
// from one row to the next, so the state runs through the whole capture.
std::vector<std::vector<Cell>> parseCapture(const std::string& text) {
  std::vector<std::vector<Cell>> rows(1);
  Rendition rendition;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\n') {
      rows.emplace_back();
      ++i;
    } else if (c == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      size_t end = i + 2;
      while (end < text.size() && !(text[end] >= 0x40 && text[end] <= 0x7E)) ++end;
      if (end < text.size() && text[end] == 'm') {
        applySgr(text.substr(i + 2, end - i - 2), rendition);
      }
      i = end + 1;
    } else if (c == '\x1b' && i + 1 < text.size() && text[i + 1] == ']') {
      // An operating system command (a hyperlink), up to BEL or ESC backslash.
      size_t end = i + 2;
      while (end < text.size() && text[end] != '\a' &&
             !(text[end] == '\x1b' && end + 1 < text.size() && text[end + 1] == '\\')) {
        ++end;
      }
      i = end < text.size() && text[end] == '\a' ? end + 1 : end + 2;
    } else if (c == '\x1b') {
      i += 2;
    } else {
      rows.back().push_back(Cell{c, rendition});
      ++i;
    }
  }
  // The text ends with a line end, which opens no row of its own.
  if (!text.empty() && text.back() == '\n') rows.pop_back();
  rows.resize(kRows);
  return rows;
}

}  // namespace

bool haveTmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

std::string shellQuoted(const std::string& word) {
  std::string text = "'";
  for (char c : word) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return text + "'";
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The server's socket lies in a folder of the session's own, made under the
// temporary directory and removed with the server: tmux's default folder
// (/tmp/tmux-UID) would outlive the test, and sessions side by side never
// meet there either.
TmuxSession::TmuxSession(const std::string& command) : folder_(privateFolder()) {
  socketPath_ = folder_.empty() ? std::string() : folder_ + "/socket";
  // sh as separate words, which tmux runs as they are: the user's own
  // shell, which it would take for a single word, may not be sh.
  tmux("new-session -d -x 80 -y 25 -s praven sh -c " + shellQuoted(command));
}

TmuxSession::~TmuxSession() {
  tmux("kill-server");
  if (folder_.empty()) return;
  unlink(socketPath_.c_str());
  rmdir(folder_.c_str());
}

std::string TmuxSession::privateFolder() {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/praven-tmux-XXXXXX";
  return mkdtemp(pattern.data()) == nullptr ? std::string() : pattern;
}

std::vector<std::string> TmuxSession::rows() {
  std::vector<std::string> lines;
  std::istringstream in(capture("-p"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  lines.resize(kRows);
  return lines;
}

std::string TmuxSession::screen() {
  std::string text;
  for (const std::string& row : rows()) text += row + "\n";
  return text;
}

std::vector<std::vector<Cell>> TmuxSession::cells() { return parseCapture(capture("-p -e")); }

void TmuxSession::sendKey(const std::string& key) { tmux("send-keys -t praven " + key); }

std::string TmuxSession::title() {
  std::string text = output("display-message -p -t praven '#{pane_title}'");
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string TmuxSession::capture(const std::string& flags) {
  return output("capture-pane " + flags + " -t praven");
}

std::string TmuxSession::output(const std::string& arguments) {
  std::string text;
  std::FILE* pipe = popen(
      ("tmux -S " + shellQuoted(socketPath_) + " " + arguments + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  pclose(pipe);
  return text;
}

void TmuxSession::tmux(const std::string& arguments) {
  std::string command =
      "tmux -S " + shellQuoted(socketPath_) + " -f /dev/null " + arguments + " >/dev/null 2>&1";
  // A fortified C library insists that system()'s status is taken; a failed
  // tmux command shows in the screen that the test reads next.
  [[maybe_unused]] int status = std::system(command.c_str());
}

void PrintTo(const Rendition& rendition, std::ostream* out) {
  *out << "{bold " << rendition.bold << ", blink " << rendition.blink << ", reverse "
       << rendition.reverse << ", foreground " << rendition.foreground << ", background "
       << rendition.background << "}";
}

std::string textOf(const std::vector<Cell>& row) {
  std::string text;
  for (const Cell& cell : row) text += cell.character;
  return text;
}

}  // namespace testing_support
