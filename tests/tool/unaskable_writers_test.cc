// The real binary asked to signal the writers that keep the log open
// (PRAVEN_REOPEN=signal:NAME), with writers that must not be sent it: one
// that the signal would end, stop or leave as it is, and one that the
// log's owner could not signal itself. The run refuses before anything
// changes, naming the process; the writer lives on, unsignalled, and the
// log is byte for byte as it was. A writer that reads the signal another
// way (a signalfd, a thread in sigwait) is asked and reopens.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/log_dates.h"
#include "fixtures/two_run_log.h"
#include "runtime/errors/messages.h"
#include "support/lease_break_time.h"
#include "support/report_form.h"
#include "support/run_binary.h"
#include "support/same_day.h"
#include "support/temp_dir.h"

namespace testing_support {
namespace {

constexpr uid_t kNobody = 65534;

// Where a handler or a waiting thread says that the signal came.
int told = -1;

void onSignal(int) {
  const char byte = 's';
  (void)!write(told, &byte, 1);
}

// Blocks `signal` in the calling thread.
void block(int signal) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// A pipe whose write end `told` is, for a handler or a thread; its read end.
int tellingPipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  told = fds[1];
  return fds[0];
}

// How a writer takes the signal, set up in the writer before it says it
// is ready: a descriptor that becomes readable when the signal came (a
// signalfd, or a pipe that a handler or a thread writes to), or -1 when
// the writer never learns of it.
using SignalSetup = std::function<int()>;

// A process that holds `log` open for writing and sets the signal up as
// `setup` says. It says 'r' on a pipe when ready, and 's' each time it has
// learnt of the signal and opened the log again.
class Writer {
 public:
  Writer(const std::string& log, const SignalSetup& setup) {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      // Whatever the test inherited (nohup, a blocked mask), the writer
      // starts from the defaults.
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      for (const int number : {SIGHUP, SIGUSR1, SIGTSTP, SIGWINCH}) signal(number, SIG_DFL);
      int fd = open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      const int reader = setup();
      if (fd < 0 || write(fds[1], "r", 1) != 1) _exit(2);
      for (;;) {
        if (reader < 0) {
          pause();
          continue;
        }
        char buffer[sizeof(signalfd_siginfo)];
        const ssize_t got = read(reader, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) _exit(3);
        close(fd);
        fd = open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0 || write(fds[1], "s", 1) != 1) _exit(4);
      }
    }
    close(fds[1]);
    from_ = fds[0];
    char ready = 0;
    EXPECT_EQ(read(from_, &ready, 1), 1);
    EXPECT_EQ(ready, 'r');
    std::string name = readIfThere("/proc/" + std::to_string(pid_) + "/comm").value_or("");
    if (!name.empty()) name.pop_back();
    name_ = name;
  }
  ~Writer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(from_);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }
  // "Process 4242 (name)", as a report names it.
  [[nodiscard]] std::string shown() const {
    return "Process " + std::to_string(pid_) + " (" + name_ + ")";
  }
  // Whether it has neither ended nor stopped.
  [[nodiscard]] bool running() const {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG | WUNTRACED) != 0) return false;
    const std::string state = readIfThere("/proc/" + std::to_string(pid_) + "/stat").value_or("");
    const size_t at = state.rfind(") ");
    return at != std::string::npos && state[at + 2] != 'T' && state[at + 2] != 'Z';
  }
  // Whether it said that it reopened the log (the run is over by then).
  [[nodiscard]] bool reopened() const {
    fcntl(from_, F_SETFL, O_NONBLOCK);
    char said = 0;
    return read(from_, &said, 1) == 1 && said == 's';
  }
  // Whether `signal` waits for it, sent to the process and not delivered.
  [[nodiscard]] bool pending(int signal) const {
    const std::string status =
        readIfThere("/proc/" + std::to_string(pid_) + "/status").value_or("");
    const size_t at = status.find("ShdPnd:");
    if (at == std::string::npos) return false;
    const unsigned long long mask = std::strtoull(status.c_str() + at + 7, nullptr, 16);
    return (mask >> (signal - 1) & 1U) != 0;
  }

 private:
  pid_t pid_ = -1;
  int from_ = -1;
  std::string name_;
};

// A handler for `signal` that tells of it.
int handlerFor(int signal) {
  const int reader = tellingPipe();
  struct sigaction action {};
  action.sa_handler = onSignal;
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, nullptr);
  return reader;
}

// The thread that waits in sigwait for SIGHUP, blocked everywhere, and
// tells of it; the writer is ready once the thread is seen waiting.
int sigwaitThread() {
  block(SIGHUP);
  const int reader = tellingPipe();
  static volatile pid_t waiterId = 0;
  pthread_t waiter;
  pthread_create(
      &waiter, nullptr,
      [](void*) -> void* {
        waiterId = gettid();
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGHUP);
        for (int got = 0;;) {
          if (sigwait(&set, &got) == 0) onSignal(got);
        }
      },
      nullptr);
  for (int i = 0; i < 5000 && waiterId == 0; ++i) usleep(1000);
  const std::string path = "/proc/self/task/" + std::to_string(waiterId) + "/syscall";
  for (int i = 0; i < 5000; ++i) {
    const std::string call = readIfThere(path).value_or("");
    if (std::atol(call.c_str()) == SYS_rt_sigtimedwait) break;
    usleep(1000);
  }
  return reader;
}

class UnaskableWriters : public ::testing::Test {
 protected:
  [[nodiscard]] std::string logPath() const { return dir.file("quolex.log"); }

  // Each attempt of a test starts in an empty directory, with a log for
  // the day it runs on.
  void beginAttempt(std::chrono::sys_days today) {
    dir.clear();
    log = twoRunLog(today, 2000);
  }

  static std::vector<std::string> environmentWith(const std::string& setting) {
    return {"PATH=/usr/bin:/bin", "ASAN_OPTIONS=detect_leaks=0", setting};
  }

  // The log as it was, under its own inode, and nothing beside it.
  void expectUntouched(uint64_t inode) const {
    EXPECT_TRUE(readFile(logPath()) == log.original) << "the log changed";
    struct stat st {};
    ASSERT_EQ(stat(logPath().c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_ino), inode);
    EXPECT_FALSE(fileExists(dir.file("quolex.bak")));
    EXPECT_FALSE(fileExists(dir.file(".quolex.log.new")));
  }

  [[nodiscard]] uint64_t inode() const {
    struct stat st {};
    EXPECT_EQ(stat(logPath().c_str(), &st), 0);
    return static_cast<uint64_t>(st.st_ino);
  }

  TempDir dir;
  TwoRunLog log;  // each test's log, written for the day it runs on
};

// Each writer that the signal would end, stop or leave as it was: refused
// with 70 and a line that says what the signal would do, the writer alive,
// not stopped, and no signal sent to it.
TEST_F(UnaskableWriters, AWriterTheSignalWouldHarmIsNeverSentIt) {
  onOneDay([&](std::chrono::sys_days today) {
    beginAttempt(today);
    const struct {
      const char* what;
      const char* signal;
      int number;
      SignalSetup setup;
      std::string says;
    } cases[] = {
        {"no handler", "HUP", SIGHUP, [] { return -1; }, "does not catch SIGHUP: it would end"},
        {"ignored", "HUP", SIGHUP,
         [] {
           signal(SIGHUP, SIG_IGN);
           return -1;
         },
         "ignores SIGHUP: it would not reopen the log"},
        {"blocked, never read", "USR1", SIGUSR1,
         [] {
           block(SIGUSR1);
           return -1;
         },
         "blocks SIGUSR1 and does not read it: it would end once it unblocks it"},
        {"blocked by one thread of two", "HUP", SIGHUP,
         [] {
           pthread_t other;
           pthread_create(
               &other, nullptr,
               [](void*) -> void* {
                 for (;;) pause();
               },
               nullptr);
           block(SIGHUP);
           return -1;
         },
         "does not catch SIGHUP: it would end"},
        {"a stop signal", "TSTP", SIGTSTP, [] { return -1; },
         "does not catch SIGTSTP: it would stop"},
        {"a signal that does nothing", "WINCH", SIGWINCH, [] { return -1; },
         "does not catch SIGWINCH: it would not reopen the log"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      writeFile(logPath(), log.original);
      const uint64_t before = inode();
      const Writer writer(logPath(), c.setup);
      const SpawnResult run =
          spawnCaptured({pravenBinary(), "30"}, dir.path(),
                        environmentWith(std::string("PRAVEN_REOPEN=signal:") + c.signal));
      ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
      EXPECT_EQ(WEXITSTATUS(run.status), 70) << run.output;
      EXPECT_EQ(maskAddresses(run.output), report(runtime::errors::kPermissionDenied) +
                                               writer.shown() + " " + c.says + "\r\n");
      EXPECT_TRUE(writer.running());
      EXPECT_FALSE(writer.pending(c.number));
      EXPECT_FALSE(writer.reopened());
      expectUntouched(before);
    }
  });
}

// A writer that blocks the signal everywhere and reads it by a signalfd, or
// by a thread that waits for it in sigwait, is asked like one with a
// handler: it reopens, and the log is trimmed.
TEST_F(UnaskableWriters, AWriterThatReadsTheSignalIsAsked) {
  onOneDay([&](std::chrono::sys_days today) {
    beginAttempt(today);
    const SteadyLeaseBreakTime breakTime;
    const struct {
      const char* what;
      SignalSetup setup;
    } cases[] = {
        {"a handler", [] { return handlerFor(SIGHUP); }},
        {"a signalfd",
         [] {
           block(SIGHUP);
           sigset_t set;
           sigemptyset(&set);
           sigaddset(&set, SIGHUP);
           return signalfd(-1, &set, SFD_CLOEXEC);
         }},
        {"a thread in sigwait", sigwaitThread},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      writeFile(logPath(), log.original);
      const Writer writer(logPath(), c.setup);
      const SpawnResult run = spawnCaptured({pravenBinary(), "30"}, dir.path(),
                                            environmentWith("PRAVEN_REOPEN=signal:HUP"));
      ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
      EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.output;
      EXPECT_TRUE(readFile(logPath()) == log.trimmed) << "not the exact trim";
      EXPECT_TRUE(writer.running());
      EXPECT_TRUE(writer.reopened());
    }
  });
}

// A log of another user, held open by a process with a handler: the run,
// as root, signals it only where that user could, by kill(2)'s rule (the
// user is the process's real or saved one; its effective one does not
// count). Otherwise it refuses, naming the process, which is not signalled.
TEST_F(UnaskableWriters, OnlyAProcessTheLogsOwnerCouldSignalIsSignalled) {
  onOneDay([&](std::chrono::sys_days today) {
    beginAttempt(today);
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a writer as another user";
    const SteadyLeaseBreakTime breakTime;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const struct {
      uid_t real, effective, saved;
      bool signalled;
    } cases[] = {
        {0, 0, 0, false},      {0, kNobody, 0, false}, {kNobody, kNobody, kNobody, true},
        {kNobody, 0, 0, true}, {0, 0, kNobody, true},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.real) + " " + std::to_string(c.effective) + " " +
                   std::to_string(c.saved));
      writeFile(logPath(), log.original);
      ASSERT_EQ(chown(logPath().c_str(), kNobody, kNobody), 0);
      const uint64_t before = inode();
      const Writer writer(logPath(), [&] {
        const int reader = handlerFor(SIGHUP);
        return setresuid(c.real, c.effective, c.saved) == 0 ? reader : -1;
      });
      const SpawnResult run = spawnCaptured({pravenBinary(), "30"}, dir.path(),
                                            environmentWith("PRAVEN_REOPEN=signal:HUP"));
      ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
      EXPECT_TRUE(writer.running());
      if (c.signalled) {
        EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.output;
        EXPECT_TRUE(readFile(logPath()) == log.trimmed) << "not the exact trim";
        EXPECT_TRUE(writer.reopened());
        continue;
      }
      EXPECT_EQ(WEXITSTATUS(run.status), 70) << run.output;
      EXPECT_EQ(maskAddresses(run.output),
                report(runtime::errors::kPermissionDenied) + writer.shown() + " runs as user " +
                    std::to_string(c.real) + ", whom the owner of " + logPath() + " (user " +
                    std::to_string(kNobody) + ") may not signal\r\n");
      EXPECT_FALSE(writer.reopened());
      EXPECT_FALSE(writer.pending(SIGHUP));
      expectUntouched(before);
    }
  });
}

// Where the run may take no lease (root without CAP_LEASE, on a log of
// another user), a writer that keeps the log open is found in the process
// table and refused, with or without the setting: its lines after the
// exchange would otherwise go into the deleted old log. With no writer the
// same run trims.
TEST_F(UnaskableWriters, WithoutLeasesAWriterThatKeepsTheLogIsRefused) {
  onOneDay([&](std::chrono::sys_days today) {
    beginAttempt(today);
    if (geteuid() != 0) GTEST_SKIP() << "needs root to drop CAP_LEASE";
    const char* setpriv = "/usr/bin/setpriv";
    if (access(setpriv, X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
    const std::vector<std::string> words = {setpriv, "--bounding-set=-lease", "--inh-caps=-lease",
                                            pravenBinary(), "30"};
    const std::string without = ", and without leases here the run cannot ask it to reopen it";
    const struct {
      const char* setting;
      std::string ending;
    } cases[] = {
        {"PRAVEN_REOPEN=", ""},
        {"PRAVEN_REOPEN=signal:HUP", without},
        {"PRAVEN_REOPEN=wait", without},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.setting);
      writeFile(logPath(), log.original);
      ASSERT_EQ(chown(logPath().c_str(), kNobody, kNobody), 0);
      const uint64_t before = inode();
      const Writer writer(logPath(), [] { return handlerFor(SIGHUP); });
      const SpawnResult run = spawnCaptured(words, dir.path(), environmentWith(c.setting));
      ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
      EXPECT_EQ(WEXITSTATUS(run.status), 70) << run.output;
      EXPECT_EQ(maskAddresses(run.output), report(runtime::errors::kPermissionDenied) +
                                               writer.shown() + " has " + logPath() +
                                               " open for writing" + c.ending + "\r\n");
      EXPECT_TRUE(writer.running());
      EXPECT_FALSE(writer.reopened());
      expectUntouched(before);
    }
    writeFile(logPath(), log.original);
    ASSERT_EQ(chown(logPath().c_str(), kNobody, kNobody), 0);
    const SpawnResult run = spawnCaptured(words, dir.path(), environmentWith("PRAVEN_REOPEN="));
    EXPECT_EQ(WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1, 0) << run.output;
    EXPECT_TRUE(readFile(logPath()) == log.trimmed) << "not the exact trim";
  });
}

}  // namespace
}  // namespace testing_support
