/*
 * Starts a program with fork and execve in its own process group and reads its standard output
 * through a pipe. What is read gathers in pending_, from which line() cuts whole lines and wait()
 * copies the rest. status_ stays negative until wait() reaps the process; stop() and the
 * destructor look at it to know whether there is still a process to signal.
 */
#include "daemons/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;

// The words as execve takes them, pointing into `words`.
std::vector<char*> pointersTo(const std::vector<std::string>& words) {
  // The pointers hold only while `words` lives unchanged; execve needs the null at the end, hence
  // the one extra slot.
  std::vector<char*> pointers;
  pointers.reserve(words.size() + 1);
  for (const std::string& word : words) pointers.push_back(const_cast<char*>(word.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// In the child, which may have been forked beside other threads: nothing
// here allocates.
[[noreturn]] void execInChild(char* const* argv, char* const* envp, const char* directory,
                              const char* errorFile, int out) {
  setpgid(0, 0);
  dup2(out, STDOUT_FILENO);
  const int null = open("/dev/null", O_RDONLY);
  dup2(null, STDIN_FILENO);
  // Close-on-exec is not passed on by dup2, so the program keeps the copy on its standard error
  // while this descriptor closes.
  const int error = open(errorFile, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (error >= 0) dup2(error, STDERR_FILENO);
  if (chdir(directory) != 0) _exit(126);
  execve(argv[0], argv, envp);
  _exit(127);
}

// Exit codes end at 255, so signals cannot be mistaken for them: SIGKILL, 9, gives 1009. Neither
// is negative, which status_ keeps for "not reaped".
int statusCode(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& words, const std::string& directory,
                           const std::vector<std::string>& environment,
                           const std::string& errorFile) {
  // Built before the fork, because the child must not allocate.
  const std::vector<char*> argv = pointersTo(words);
  const std::vector<char*> envp = pointersTo(environment);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0)
    execInChild(argv.data(), envp.data(), directory.c_str(), errorFile.c_str(), fds[1]);
  // Set on both sides, so that a signal to the group reaches it however
  // soon it is sent.
  setpgid(pid_, pid_);
  // With the parent's write end closed, the pipe can reach end of file once the child's side has
  // closed it.
  close(fds[1]);
  out_ = fds[0];
}

ChildProcess::~ChildProcess() {
  if (status_ < 0) stop(SIGKILL, std::chrono::milliseconds(10000));
  // What the leader left behind in its group (a daemon's workers) goes too.
  kill(-pid_, SIGKILL);
  close(out_);
}

void ChildProcess::readAvailable(Clock::time_point until) {
  for (;;) {
    // A time already past is clamped to 0 below, so poll takes only what is there.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    pollfd ready{out_, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(std::max<long>(0, left.count()))) <= 0) return;
    char buffer[4096];
    const ssize_t n = read(out_, buffer, sizeof buffer);
    if (n <= 0) return;
    pending_.append(buffer, static_cast<size_t>(n));
    if (pending_.find('\n') != std::string::npos) return;
  }
}

std::string ChildProcess::line(std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  while (pending_.find('\n') == std::string::npos && Clock::now() < until) readAvailable(until);
  const size_t end = pending_.find('\n');
  // A partial line stays in pending_ for a later call.
  if (end == std::string::npos) return {};
  std::string text = pending_.substr(0, end);
  pending_.erase(0, end + 1);
  return text;
}

int ChildProcess::wait(std::chrono::milliseconds limit, std::string* output) {
  const auto until = Clock::now() + limit;
  while (status_ < 0) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = statusCode(status);
      break;
    }
    if (Clock::now() >= until) break;
    // Short turns of 5 ms alternate between checking for the end and reading, so a child that
    // fills the pipe is not left blocked.
    const auto soon = std::min(until, Clock::now() + std::chrono::milliseconds(5));
    readAvailable(soon);
    // readAvailable can return early, at end of file for one; sleeping out the turn avoids a busy
    // loop.
    if (Clock::now() < soon) std::this_thread::sleep_until(soon);
  }
  readAvailable(Clock::now());
  if (output != nullptr) *output = pending_;
  return status_;
}

int ChildProcess::stop(int signal, std::chrono::milliseconds limit, std::string* output) {
  if (status_ < 0) {
    kill(-pid_, signal);
    kill(pid_, signal);
    // Still running after `limit`: SIGKILL cannot be caught, and the second wait reaps the
    // process.
    if (wait(limit, output) < 0) {
      kill(-pid_, SIGKILL);
      wait(std::chrono::milliseconds(10000), output);
    }
  }
  return status_;
}

}  // namespace testing_support
