// Processes and the environment: this process (its preparation, the stop
// signals it was sent, its environment, the system it runs on) and the
// others, which the run may find holding the log open for writing and may
// signal.
//
// writersOf() and signalWriter() take a file but are here, not in the file
// system: both are answered from the process table and act on other
// processes, and a file system, the one in memory of the tests as much as
// a real one, knows its files, not who holds them open. A test double of
// the files then has nothing to say about writers, and a test of the
// writers needs no files of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_system.h"
#include "system_error.h"

namespace runtime {

// A process that has a file open, as the process table names it.
struct ProcessName {
  int id = 0;
  std::string command;
  // It holds the file through a descriptor whose writes and opens never
  // wait (O_NONBLOCK): it most likely opens the file that way again, and an
  // open that meets a lease fails at once instead of waiting.
  bool nonBlocking = false;
};

// How a process would take a signal, as the process table shows it.
enum class SignalTaking : uint8_t {
  kCaught,   // a handler of its own runs
  kRead,     // every thread blocks it and the process reads it: a signalfd
             // that listens for it, or a thread that waits in sigwait
  kBlocked,  // every thread blocks it and nothing reads it: the default
             // action comes once it is unblocked
  kDefault,  // no handler: the default action comes now
  kUnsure,   // no handler, and a thread waits in sigwait for signals the
             // run may not read: its default action comes unless that
             // thread waits for it
  kIgnored,  // the process ignores it
};

// What a signal's default action does to a process.
enum class SignalDefault : uint8_t { kEnds, kStops, kNothing };

// What the run may know before it signals a process that holds a file
// open for writing. `error` is kNotFound when it has ended or no longer
// holds the file, kAccessDenied when the run may not look into it.
struct WriterSignal {
  SystemError error = SystemError::kNone;
  SignalTaking taking = SignalTaking::kDefault;
  SignalDefault byDefault = SignalDefault::kEnds;  // what its default action does
  // Whether the file's owner could send it the signal itself: kill(2)'s
  // rule, the owner's user being the process's real or saved one, or the
  // superuser.
  bool ownerMay = false;
  uint32_t realUser = 0;  // the process's real user
};

class Processes {
 public:
  virtual ~Processes() = default;

  // The process, before anything else: standard input, output and error
  // are open (on the null device where they were closed), and the stop
  // signals are caught rather than fatal. kNone, or why the run cannot
  // start.
  virtual SystemError prepareProcess() = 0;
  // The number of the first stop signal (interrupt, quit, hang-up,
  // terminate) that has arrived, or 0. Calls that such a signal breaks off
  // return kInterrupted.
  virtual int pendingStop() = 0;

  // The value of the environment entry `name`; nothing when there is none.
  virtual std::optional<std::string> environmentEntry(const std::string& name) = 0;
  // The number of the signal called `name` (upper case, without SIG: HUP,
  // USR1), one that a process can catch; 0 when there is none such.
  virtual int signalNumber(std::string_view name) = 0;
  // How long the system lets an open wait for a lease holder before it
  // breaks the lease itself, in seconds (fs.lease-break-time).
  virtual int leaseBreakSeconds() = 0;

  // The processes that the run can see holding the file open for writing.
  virtual std::vector<ProcessName> writersOf(const FileInfo& file) = 0;
  // The processes that the run can see holding the lock on the directory
  // open on `directory` and that could write the directory: those that
  // keep a run from taking it.
  virtual std::vector<ProcessName> directoryLockHolders(int directory) = 0;
  // How process `id`, which must hold `file` open for writing, would take
  // `signal`, and whether the file's owner could send it, read through a
  // handle that pins the process as signalWriter reads it.
  virtual WriterSignal writerSignal(int id, const FileInfo& file, int signal) = 0;
  // Sends `signal` to process `id`, only if that process, and no other that
  // was given its number since, holds `file` open for writing, the file's
  // owner could send it the signal itself, and its default action would
  // not come now: the process is pinned by a handle of its own first, then
  // checked, then signalled through that handle. kNotFound when it has
  // ended or no longer holds the file; kAccessDenied when the run may not
  // look into it or signal it.
  virtual SystemError signalWriter(int id, const FileInfo& file, int signal) = 0;
};

// The processes in use (see platform.h for how tests replace them).
Processes& processes();

// The POSIX ones.
Processes& posixProcesses();

}  // namespace runtime
