// A process of the test's own, in a process group of its own, so that a
// daemon and every worker it forks are stopped together: its standard
// output is read line by line, its standard error goes to a file. The
// group is always stopped when the object goes, even when a test fails.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace testing_support {

class ChildProcess {
 public:
  // Starts `words` (the first a path) in `directory` with `environment` as
  // its whole environment; throws when it cannot.
  ChildProcess(const std::vector<std::string>& words, const std::string& directory,
               const std::vector<std::string>& environment, const std::string& errorFile);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }
  // The next line of its output, without the line feed; empty when none
  // came within `limit`.
  std::string line(std::chrono::milliseconds limit);
  // Waits at most `limit` for it to end: its exit code, 1000 + the signal
  // that ended it, or -1 when it still runs. `output` gets what it wrote
  // since the last line read.
  int wait(std::chrono::milliseconds limit, std::string* output = nullptr);
  // Sends `signal` to the whole group, waits at most `limit` for the
  // process, then kills what is left of the group. The status, as wait's.
  int stop(int signal, std::chrono::milliseconds limit, std::string* output = nullptr);

 private:
  void readAvailable(std::chrono::steady_clock::time_point until);

  pid_t pid_ = -1;
  int out_ = -1;
  int status_ = -1;
  std::string pending_;
};

}  // namespace testing_support
