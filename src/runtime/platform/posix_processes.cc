// The processes on POSIX systems: this one, prepared for a run, its stop
// signals and environment; the others through the process table.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <ctime>

#include "directory_lock.h"
#include "posix_leases.h"
#include "process_table.h"
#include "processes.h"
#include "stop_signals.h"

namespace runtime {
namespace {

// Descriptors 0, 1 and 2 are where the console's bytes go and come from.
// Where one is closed, the next file opened would take its number and
// receive them: the null device takes it first.
bool openStandardStreams() {
  // One look at all three: a closed one comes back marked invalid.
  struct pollfd streams[3] = {{STDIN_FILENO, 0, 0}, {STDOUT_FILENO, 0, 0}, {STDERR_FILENO, 0, 0}};
  if (poll(streams, 3, 0) < 0) return false;
  for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
    if ((streams[stream].revents & POLLNVAL) == 0) continue;
    const int fd = open("/dev/null", O_RDWR);
    if (fd != stream) {
      if (fd >= 0) ::close(fd);
      return false;
    }
  }
  return true;
}

class PosixProcesses final : public Processes {
 public:
  // The services of the run-time are those of a system newer than every
  // version check it makes.

  SystemError prepareProcess() override {
    if (!openStandardStreams()) return SystemError::kTooManyOpen;
    // A reader that went away must not kill the run halfway through a pass:
    // writes to it fail instead, and console output ignores that.
    signal(SIGPIPE, SIG_IGN);
    if (!stop_signals::catchAll()) return SystemError::kOther;
    // The system tells a lease holder of a break with SIGIO, whose default
    // would end the run: it is caught by the lease watch's handler, which
    // does nothing until a lease is watched; elsewhere the run asks the
    // lease itself where it matters.
    if (posix_leases::catchBreaks() != 0) return SystemError::kOther;
    // The time zone is read now, before any file of the run is open: with
    // few descriptors left the C library would otherwise fall back to UTC
    // without a word, and the cutoff would be a day off.
    tzset();
    return SystemError::kNone;
  }

  int pendingStop() override { return stop_signals::pending(); }

  std::vector<ProcessName> writersOf(const FileInfo& file) override {
    return process_table::writersOf(file);
  }

  std::vector<ProcessName> directoryLockHolders(int directory) override {
    std::vector<ProcessName> holders;
    for (const directory_lock::Holder& holder : directory_lock::holdersOf(directory)) {
      if (holder.mayWrite) holders.push_back(holder.process);
    }
    return holders;
  }

  std::optional<std::string> environmentEntry(const std::string& name) override {
    const char* value = getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }

  int signalNumber(std::string_view name) override { return process_table::signalNumber(name); }

  int leaseBreakSeconds() override { return process_table::leaseBreakSeconds(); }

  WriterSignal writerSignal(int id, const FileInfo& file, int signal) override {
    return process_table::writerSignal(id, file, signal);
  }

  SystemError signalWriter(int id, const FileInfo& file, int signal) override {
    return process_table::signalWriter(id, file, signal);
  }
};

}  // namespace

Processes& posixProcesses() {
  static PosixProcesses instance;
  return instance;
}

}  // namespace runtime
