// A mail program beside the real binary, in a process of its own: it
// appends numbered lines ("<tag><n>\r\n") to the log every millisecond,
// opening it for each line or once, until it is stopped; and the count of
// its lines in what the directory holds afterwards.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

enum class WriterKind {
  kEachLine,   // opens the log (creating it if it is missing), appends a line, closes
  kKeepsOpen,  // opens the log once and keeps appending to that file
};

class LineWriter {
 public:
  // Starts at once, or, with `afterBytes`, once the process `watched` (or
  // the one `watch` names later, for -1) has written that much (its wchar
  // in /proc): a writer that comes mid-copy.
  LineWriter(const std::string& log, WriterKind kind, std::string tag, pid_t watched = 0,
             uint64_t afterBytes = 0);
  // Stops it if it still runs.
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Waits until its first line is written (or its log opened, for
  // kKeepsOpen); false when it failed first.
  bool waitUntilWriting();
  // For a writer that waits for another process: the process to watch,
  // once it has been started.
  void watch(pid_t process);
  // Stops it and waits for it: how many lines it wrote, each whole; -1
  // when it failed (an open or a write refused).
  int stop();
  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] const std::string& tag() const { return tag_; }

 private:
  struct Shared;
  Shared* shared_ = nullptr;
  pid_t pid_ = -1;
  std::string tag_;
  int result_ = -2;
};

// How the lines "<tag>1" to "<tag><written>" stand in `texts` (the files
// the directory holds): missing, there more than once, or, within one
// text, after a later one.
struct WriterLineCount {
  int lost = 0;
  int doubled = 0;
  int outOfOrder = 0;
  int unknown = 0;  // lines with the tag but a number never written
};

WriterLineCount countWriterLines(const std::vector<std::string>& texts, const std::string& tag,
                                 int written);

// The CR LF lines of `text`; a last line without a line end counts too.
std::vector<std::string> linesOf(const std::string& text);

}  // namespace testing_support
