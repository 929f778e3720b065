/*
 * Starts child processes with posix_spawn and turns what they print and how they end into values a
 * test can compare. runPraven puts the binary's path before the arguments and hands over to
 * spawnCaptured, which reads the child's output from a pipe until end of file and only then reaps
 * it. spawnInBackground returns at once with a process id, which the caller gives to waitForExit
 * to reap the child.
 */
#include "support/run_binary.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace testing_support {
namespace {

// The words as the NULL-ended array that posix_spawn takes; they must
// outlive it.
std::vector<char*> pointersTo(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  pointers.reserve(words.size() + 1);
  // Each pointer leads into the string's own buffer, so a word that is changed or moved afterwards
  // leaves its entry dangling.
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

const char* pravenBinary() { return PRAVEN_BINARY; }

SpawnResult spawnCaptured(std::vector<std::string> words, const std::string& directory,
                          std::vector<std::string> environment, const std::string& errorFile) {
  int pipeFds[2];
  // Both ends close on exec, so a child that another thread starts meanwhile does not keep the
  // write end open and hold off the end of file below. The copy that dup2 makes as descriptor 1
  // does not take over the flag.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<char*> argv = pointersTo(words);
  std::vector<char*> envp = pointersTo(environment);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  // The actions run in the order they are added: a relative errorFile is opened from the test's
  // own current directory, before the child changes to `directory`.
  if (!errorFile.empty()) {
    posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  }
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  // Nothing else that the test runner holds open reaches the child, so that
  // a run sees the descriptors a shell would give it.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  pid_t pid;
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The child now has its own copy. With this one still open, the read loop would never see end of
  // file.
  close(pipeFds[1]);
  if (spawned != 0) {
    close(pipeFds[0]);
    throw std::runtime_error("cannot start " + words[0]);
  }

  SpawnResult result;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n > 0) {
      result.output.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      // A read that a signal broke off is tried again; end of file or another error ends the loop.
      // errno is looked at only when n is negative.
      break;
    }
  }
  close(pipeFds[0]);
  // Waiting comes after the pipe is drained: a child with more output than the pipe holds blocks
  // until someone reads, and would never end.
  while (waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
  }
  return result;
}

pid_t spawnInBackground(std::vector<std::string> words, const std::string& directory) {
  std::vector<char*> argv = pointersTo(words);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  pid_t pid = -1;
  // No search on PATH here, and a relative path is resolved after the change to `directory`.
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + words[0]);
  return pid;
}

int waitForExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Exit codes end at 255, so the two ranges cannot meet: exit code 3 gives 3, an end by SIGKILL
  // (9) gives 1009.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

RunResult runPraven(const std::vector<std::string>& arguments, const std::string& directory,
                    const std::vector<std::string>& extraEnvironment) {
  std::vector<std::string> words{pravenBinary()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) environment.emplace_back(*e);
  environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());

  SpawnResult spawned = spawnCaptured(std::move(words), directory, std::move(environment));
  RunResult result;
  result.output = std::move(spawned.output);
  if (WIFEXITED(spawned.status)) result.exitCode = WEXITSTATUS(spawned.status);
  return result;
}

}  // namespace testing_support
