// A real terminal for tests: a detached tmux session of 80 by 25 on a
// server of its own, so that tests running side by side never share a
// screen, read back as text or as cells with their renditions.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace testing_support {

bool haveTmux();

// `word` in single quotes for the shell.
std::string shellQuoted(const std::string& word);

// Polls `done` every 20 ms until it holds or `limit` has passed.
bool waitFor(const std::function<bool()>& done,
             std::chrono::milliseconds limit = std::chrono::seconds(10));

// How a cell is drawn, as far as the tests look at it. Colours are the
// SGR codes of the basic and bright sets (30-37 and 90-97 for the
// foreground, 40-47 and 100-107 for the background), 256 + n for an
// indexed colour beyond them, -1 for the terminal's default.
struct Rendition {
  bool bold = false;
  bool blink = false;
  bool reverse = false;
  int foreground = -1;
  int background = -1;
  bool operator==(const Rendition&) const = default;
};

// For test failure messages.
void PrintTo(const Rendition& rendition, std::ostream* out);

struct Cell {
  char character = ' ';
  Rendition rendition;
};

class TmuxSession {
 public:
  // Runs `command` with sh in a new 80 by 25 session.
  explicit TmuxSession(const std::string& command);
  // Kills the server and everything running in it.
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // The screen's 25 rows, trailing blanks removed.
  std::vector<std::string> rows();
  std::string screen();
  // The same rows cell by cell, with the rendition tmux reports for each.
  std::vector<std::vector<Cell>> cells();

  void sendKey(const std::string& key);

  // The pane's title, as a program in it may set it (OSC 0 or 2).
  std::string title();

 private:
  std::string capture(const std::string& flags);
  // What a tmux command prints.
  std::string output(const std::string& arguments);
  void tmux(const std::string& arguments);

  // A new folder under the temporary directory, or "" if none can be made.
  static std::string privateFolder();

  std::string folder_;
  std::string socketPath_;
};

// The characters of a row of cells.
std::string textOf(const std::vector<Cell>& row);

}  // namespace testing_support
