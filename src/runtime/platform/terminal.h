// The terminal: standard input and output as the console uses them, to
// learn whether they are a terminal and how wide it is, to write the
// console's bytes and to wait for a key. Nothing else of the run-time
// writes to standard output or reads standard input.
#pragma once

#include <string_view>

namespace runtime {

class Terminal {
 public:
  virtual ~Terminal() = default;

  // Stream 0 is standard input, 1 standard output.
  virtual bool isTerminal(int stream) = 0;
  virtual int terminalColumns() = 0;  // 0 when unknown
  // Writes all of `bytes`, or gives up quietly when nobody reads them or a
  // stop signal breaks the write off.
  virtual void writeOutput(std::string_view bytes) = 0;
  // Discards the keystrokes already waiting, then reads one new key without
  // echo; the terminal's settings are restored before it returns, also when
  // a stop signal ends the wait.
  virtual void waitForKey() = 0;
};

// The terminal in use (see platform.h for how tests replace it).
Terminal& terminal();

// The POSIX one, on the process's standard input and output.
Terminal& posixTerminal();

}  // namespace runtime
