// The platform's signal to a process that keeps a file open for writing:
// it reaches only a process that holds that very file for writing, never
// one that reads it, holds another file, has ended, or was given the
// number of a writer that ended.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "runtime/platform/processes.h"
#include "support/temp_dir.h"

namespace {

using runtime::SystemError;

runtime::FileInfo infoOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  runtime::FileInfo info;
  info.device = static_cast<uint64_t>(st.st_dev);
  info.inode = static_cast<uint64_t>(st.st_ino);
  return info;
}

// A process that opens `path` with `flags` (none: opens nothing), says so on
// a pipe, and then writes one byte to it for each SIGUSR1 it is sent.
struct Holder {
  pid_t pid = -1;
  int fromChild = -1;

  Holder(const std::string& path, int flags) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid = fork();
    if (pid == 0) {
      close(fds[0]);
      if (!path.empty() && open(path.c_str(), flags) < 0) _exit(2);
      sigset_t usr1;
      sigemptyset(&usr1);
      sigaddset(&usr1, SIGUSR1);
      sigprocmask(SIG_BLOCK, &usr1, nullptr);
      if (write(fds[1], "r", 1) != 1) _exit(3);
      for (;;) {
        int signal = 0;
        sigwait(&usr1, &signal);
        if (write(fds[1], "s", 1) != 1) _exit(3);
      }
    }
    close(fds[1]);
    fromChild = fds[0];
    char ready = 0;
    EXPECT_EQ(read(fromChild, &ready, 1), 1);
  }
  ~Holder() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    close(fromChild);
  }
  // Whether a signal reached it within a fifth of a second.
  [[nodiscard]] bool signalled() const {
    fcntl(fromChild, F_SETFL, O_NONBLOCK);
    for (int i = 0; i < 200; ++i) {
      char byte = 0;
      if (read(fromChild, &byte, 1) == 1) return true;
      usleep(1000);
    }
    return false;
  }
};

TEST(WriterSignal, OnlyAProcessThatHoldsTheFileForWritingIsSignalled) {
  testing_support::TempDir dir;
  const std::string log = dir.file("quolex.log");
  const std::string other = dir.file("other.log");
  testing_support::writeFile(log, "a line\r\n");
  testing_support::writeFile(other, "a line\r\n");
  const runtime::FileInfo file = infoOf(log);
  const struct {
    std::string path;
    int flags;
    SystemError result;
  } cases[] = {
      {log, O_WRONLY | O_APPEND, SystemError::kNone},
      {log, O_RDWR, SystemError::kNone},
      {log, O_RDONLY, SystemError::kNotFound},
      {other, O_WRONLY | O_APPEND, SystemError::kNotFound},
      {"", 0, SystemError::kNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.flags));
    const Holder holder(c.path, c.flags);
    EXPECT_EQ(runtime::posixProcesses().signalWriter(holder.pid, file, SIGUSR1), c.result);
    EXPECT_EQ(holder.signalled(), c.result == SystemError::kNone);
  }
  // Never the run itself, nor a number that no process has.
  const int self = open(log.c_str(), O_WRONLY | O_APPEND);
  EXPECT_EQ(runtime::posixProcesses().signalWriter(getpid(), file, SIGUSR1),
            SystemError::kNotFound);
  close(self);
  pid_t ended = fork();
  if (ended == 0) _exit(0);
  waitpid(ended, nullptr, 0);
  EXPECT_EQ(runtime::posixProcesses().signalWriter(ended, file, SIGUSR1), SystemError::kNotFound);
}

// A writer that holds the file with O_NONBLOCK is told from one whose
// descriptor may wait: its reopen would fail at once on a lease.
TEST(WriterSignal, AWriterThatHoldsTheFileNonBlockingIsToldApart) {
  testing_support::TempDir dir;
  const std::string log = dir.file("quolex.log");
  testing_support::writeFile(log, "a line\r\n");
  const runtime::FileInfo file = infoOf(log);
  const Holder blocking(log, O_WRONLY | O_APPEND);
  const Holder nonBlocking(log, O_WRONLY | O_APPEND | O_NONBLOCK);
  int seen = 0;
  for (const runtime::ProcessName& writer : runtime::posixProcesses().writersOf(file)) {
    if (writer.id == blocking.pid) {
      EXPECT_FALSE(writer.nonBlocking);
      ++seen;
    } else if (writer.id == nonBlocking.pid) {
      EXPECT_TRUE(writer.nonBlocking);
      ++seen;
    }
  }
  EXPECT_EQ(seen, 2);
}

// The writer ends after the scan and its number goes to a new process
// that never opened the log: the signal meant for the writer must not
// reach it. Done in a process namespace of its own, where the next number
// can be chosen (ns_last_pid) without touching the machine's.
TEST(WriterSignal, ANumberGivenToAnotherProcessAfterTheScanIsNotSignalled) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a process namespace";
  testing_support::TempDir dir;
  const std::string log = dir.file("quolex.log");
  testing_support::writeFile(log, "a line\r\n");
  const runtime::FileInfo file = infoOf(log);
  const pid_t outer = fork();
  if (outer == 0) {
    if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) _exit(77);
    const pid_t init = fork();  // the namespace's first process
    if (init != 0) {
      int status = 0;
      waitpid(init, &status, 0);
      _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 90);
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
      _exit(77);
    }
    const std::vector<runtime::ProcessName> none = runtime::posixProcesses().writersOf(file);
    Holder writer(log, O_WRONLY | O_APPEND);
    const std::vector<runtime::ProcessName> found = runtime::posixProcesses().writersOf(file);
    if (found.size() != 1 || found.front().id != writer.pid || !none.empty()) _exit(10);
    const pid_t number = writer.pid;
    kill(writer.pid, SIGKILL);
    waitpid(writer.pid, nullptr, 0);
    writer.pid = -1;
    const int last = open("/proc/sys/kernel/ns_last_pid", O_WRONLY);
    const std::string before = std::to_string(number - 1);
    if (last < 0 || write(last, before.data(), before.size()) <= 0) _exit(77);
    close(last);
    const Holder newcomer("", 0);
    if (newcomer.pid != number) _exit(11);
    if (runtime::posixProcesses().signalWriter(number, file, SIGUSR1) != SystemError::kNotFound) {
      _exit(12);
    }
    _exit(newcomer.signalled() ? 13 : 0);
  }
  int status = 0;
  waitpid(outer, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no process namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: the scan, 11: the number, 12: the call, 13: the signal";
}

}  // namespace
