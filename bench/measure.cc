// Runs a command, or a chain of commands joined by --and (each one starts
// only if the one before succeeded, like the shell's &&), and reports the
// wall time of the whole chain, the largest peak resident memory among its
// processes, and their user and system time, so that the benchmark needs
// nothing beyond the build.
//
//   measure [--stdout FILE] [--cwd DIR] -- COMMAND [ARG...] [--and COMMAND [ARG...]]...
// prints "SECONDS MAX_RSS_KIB USER_SECONDS SYSTEM_SECONDS" and exits with the
// status of the first command that failed, or 0.
//
// FILE is opened before the clock starts and is never truncated: it must be
// empty (a fresh file the caller made) or a device such as /dev/null, so that
// no run pays for clearing the output of an earlier one. Every command of the
// chain writes to it.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

int usage() {
  std::fprintf(stderr,
               "usage: measure [--stdout FILE] [--cwd DIR] -- COMMAND [ARG...]"
               " [--and COMMAND [ARG...]]...\n");
  return 2;
}

// What the options before the commands ask for.
struct Options {
  const char* output = nullptr;
  const char* directory = nullptr;
};

// Reads the options; returns the index of the first command's word.
int readOptions(int argc, char** argv, Options& options) {
  int i = 1;
  for (; i < argc; ++i) {
    if (std::strcmp(argv[i], "--stdout") == 0 && i + 1 < argc) {
      options.output = argv[++i];
    } else if (std::strcmp(argv[i], "--cwd") == 0 && i + 1 < argc) {
      options.directory = argv[++i];
    } else if (std::strcmp(argv[i], "--") == 0) {
      ++i;
      break;
    } else {
      break;
    }
  }
  return i;
}

// Splits argv from `first` into commands at each --and; argv is ours to
// cut. False for an empty command or a trailing --and.
bool splitCommands(int argc, char** argv, int first, std::vector<char**>& commands) {
  for (int start = first; start < argc;) {
    int end = start;
    while (end < argc && std::strcmp(argv[end], "--and") != 0) ++end;
    if (end == start) return false;
    argv[end < argc ? end : argc] = nullptr;
    commands.push_back(argv + start);
    start = end + 1;
    if (end + 1 == argc) return false;  // a trailing --and
  }
  return !commands.empty();
}

// The descriptor of `output`, which must be empty or not a regular file;
// -1 with a line on stderr where it cannot be.
int openOutput(const char* output) {
  const int fd = open(output, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0) {
    std::perror(output);
    return -1;
  }
  if (S_ISREG(info.st_mode) && info.st_size != 0) {
    std::fprintf(stderr, "measure: %s is not empty; give each run a fresh output file\n", output);
    return -1;
  }
  return fd;
}

// What the chain took, over all of its processes.
struct Usage {
  long peak = 0;
  double user = 0;
  double system = 0;
};

// Runs each command in turn until one fails; its status, or 0, or -1 where
// a command could not be started or waited for.
int runChain(const std::vector<char**>& commands, const char* directory, int outputFd,
             Usage& used) {
  int exitStatus = 0;
  for (char** command : commands) {
    pid_t child = fork();
    if (child == 0) {
      if (directory != nullptr && chdir(directory) != 0) _exit(126);
      if (outputFd >= 0 && dup2(outputFd, STDOUT_FILENO) < 0) _exit(126);
      execvp(command[0], command);
      _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (child < 0 || wait4(child, &status, 0, &usage) < 0) {
      std::perror("measure");
      return -1;
    }
    if (usage.ru_maxrss > used.peak) used.peak = usage.ru_maxrss;
    used.user += seconds(usage.ru_utime);
    used.system += seconds(usage.ru_stime);
    exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (exitStatus != 0) break;
  }
  return exitStatus;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const int first = readOptions(argc, argv, options);
  std::vector<char**> commands;
  if (!splitCommands(argc, argv, first, commands)) return usage();
  int outputFd = -1;
  if (options.output != nullptr && (outputFd = openOutput(options.output)) < 0) return 2;
  Usage used;
  const auto start = std::chrono::steady_clock::now();
  const int exitStatus = runChain(commands, options.directory, outputFd, used);
  if (exitStatus < 0) return 2;
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  std::printf("%.6f %ld %.6f %.6f\n", elapsed.count(), used.peak, used.user, used.system);
  return exitStatus;
}
