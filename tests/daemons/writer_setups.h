// The writers the trim is tried with: real daemons, each run as the test's
// own process from a configuration of the test's own (its socket, pid
// file, port and temporary paths in a directory of the test's, never the
// system's), Python's logging handlers and the tests' own C writers; each
// fed numbered lines "TAG N" (CR LF) at a steady rate, with the setting of
// PRAVEN_REOPEN that suits it.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemons/child_process.h"

namespace testing_support {

enum class WriterKind {
  kSyslogDaemon,  // fed datagrams on a socket of its own
  kWebServer,     // fed requests on a port of its own; its access log
  kPython,        // a logging handler of the standard library
  kOwn,           // tests/writers/log_writer
};

struct WriterEntry {
  const char* name;     // as the tests and the bench name it
  const char* setting;  // the environment entry the run gets, or ""
  WriterKind kind;
  const char* detail;  // the daemon's program, the handler, or log_writer's mode
};

const std::vector<WriterEntry>& writerEntries();
// The writer of that name, or nullptr.
const WriterEntry* findWriter(const std::string& name);

// What a writer said of itself once it was stopped.
struct FeedReport {
  long written = -1;    // lines (requests, datagrams) it sent and had taken
  long longestUs = -1;  // a writer of our own: its longest open/write/close
  long answerUs = -1;   // a web server's: the longest wait for an answer
  long eagain = 0;      // opens or writes refused with EAGAIN
  long slow = 0;        // lines that took over 100 ms to write
  int status = 0;       // how the feeding process ended (1000 + signal)
};

class RunningWriter {
 public:
  // Starts it and its feeder; the log must hold its first lines already.
  RunningWriter(const WriterEntry& entry, const std::string& log, const std::string& ownDirectory,
                int linesPerSecond);
  ~RunningWriter();
  RunningWriter(const RunningWriter&) = delete;
  RunningWriter& operator=(const RunningWriter&) = delete;

  [[nodiscard]] bool started() const { return why_.empty(); }
  [[nodiscard]] const std::string& why() const { return why_; }
  [[nodiscard]] const std::string& tag() const { return tag_; }
  // The daemon's process, -1 for a writer that feeds itself.
  [[nodiscard]] pid_t daemonPid() const { return daemon_ != nullptr ? daemon_->pid() : -1; }
  // Stops the feeder (the writer itself when it feeds itself).
  FeedReport stopFeeding();
  // Stops the daemon, if there is one.
  void stopDaemon();
  // A syslog daemon's: hands it the line "TAG N" once, on its socket, after
  // its feeder has stopped; false when the socket did not take it.
  bool sendLine(long number);

 private:
  void startSyslogDaemon(const std::string& log, int rate);
  void startWebServer(const std::string& log, int rate);
  void startPython(const std::string& log, int rate);
  void startOwnWriter(const std::string& log, int rate);
  bool startDaemon(const std::vector<std::string>& words, const std::vector<std::string>& env);
  void startFeeder(const std::vector<std::string>& words);

  const WriterEntry& entry_;
  std::string own_;
  std::string tag_;
  std::unique_ptr<ChildProcess> daemon_;
  std::unique_ptr<ChildProcess> feeder_;
  std::string why_;
};

}  // namespace testing_support
