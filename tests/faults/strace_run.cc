#include "faults/strace_run.h"

#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "faults/call_names.h"
#include "support/run_binary.h"

extern char** environ;

namespace faults {
namespace {

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

using Spawned = testing_support::SpawnResult;

// Runs `words` in `directory` with stdin from /dev/null, stdout captured and
// stderr into `errorFile`.
Spawned spawnAndWait(std::vector<std::string> words, const std::string& directory,
                     const std::string& errorFile) {
  // A leak check cannot stop the world of a traced process; in a sanitizer
  // build it would fail every traced run, so it is off for these.
  std::vector<std::string> environment;
  std::string asan = "ASAN_OPTIONS=detect_leaks=0";
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (entry.rfind("ASAN_OPTIONS=", 0) == 0) {
      asan = entry + ":detect_leaks=0";
    } else {
      environment.push_back(entry);
    }
  }
  environment.push_back(asan);
  return testing_support::spawnCaptured(std::move(words), directory, std::move(environment),
                                        errorFile);
}

}  // namespace

bool straceUsable(std::string& why) {
  char scratch[] = "/tmp/praven-strace-XXXXXX";
  if (mkdtemp(scratch) == nullptr) {
    why = "no temporary directory";
    return false;
  }
  std::string dir = scratch;
  bool usable = false;
  try {
    Spawned probe = spawnAndWait({"strace", "-qq", "-o", "/dev/null", "true"}, dir, dir + "/err");
    usable = WIFEXITED(probe.status) && WEXITSTATUS(probe.status) == 0;
    if (!usable) why = "strace cannot trace here: " + readWhole(dir + "/err");
  } catch (const std::exception&) {
    why = "strace is not installed";
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return usable;
}

TracedRun runTraced(const std::string& directory, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& injections) {
  // Every call is traced, not only those on the files (-P): the new log,
  // made without a name, has no path that strace could be given before the
  // run. The calls on the files are picked out of the trace (trace_log.h).
  std::string real = std::filesystem::canonical(directory).string();
  std::string traceFile = real + ".trace";
  std::string errorFile = real + ".stderr";
  std::vector<std::string> words{"strace", "-f",      "-qq", "-y",
                                 "-o",     traceFile, "-e",  "trace=%file,%desc"};
  for (const auto& injection : injections) {
    // NAME:WHAT, the name as the tests give it.
    const size_t colon = injection.find(':');
    words.push_back("-e");
    words.push_back("inject=" + tracedCallName(injection.substr(0, colon)) +
                    (colon == std::string::npos ? "" : injection.substr(colon)));
  }
  words.push_back("--");
  words.push_back(testing_support::pravenBinary());
  words.insert(words.end(), arguments.begin(), arguments.end());

  Spawned spawned = spawnAndWait(words, real, errorFile);
  TracedRun run;
  run.output = std::move(spawned.output);
  run.killed = WIFSIGNALED(spawned.status) && WTERMSIG(spawned.status) == SIGKILL;
  if (WIFEXITED(spawned.status)) run.exitCode = WEXITSTATUS(spawned.status);
  run.trace = readWhole(traceFile);
  run.directory = real;
  std::remove(traceFile.c_str());
  std::remove(errorFile.c_str());
  return run;
}

}  // namespace faults
