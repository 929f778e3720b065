// Root runs the pass in a directory that another user owns, while that
// user races the run's own names: a link put under the backup name as the
// old log goes there, hard links made to the files the run made, and the
// log's name exchanged with the private one and the backup's. Whatever the
// timing, the run must not lose both the old log and its trim, and every
// line of its report must be true of the files after it.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fixtures/log_dates.h"
#include "fixtures/two_run_log.h"
#include "gtest/gtest.h"
#include "support/run_binary.h"
#include "support/same_day.h"
#include "support/temp_dir.h"

namespace testing_support {
namespace {

constexpr uid_t kAttacker = 65534;  // nobody
constexpr int kMostRounds = 100;
constexpr auto kLongest = std::chrono::seconds(6);
// A racer's tries at most, should it never see the run end.
constexpr long kMostMoves = 2'000'000;

enum class Race { kLinkAtBackup, kHardLinks, kSwappedNames, kSwappedAndBack };

const char* nameOf(Race race) {
  switch (race) {
    case Race::kLinkAtBackup: return "a link at the backup";
    case Race::kHardLinks: return "hard links";
    case Race::kSwappedNames: return "swapped names";
    case Race::kSwappedAndBack: return "names swapped and back";
  }
  return "";
}

// Whether process `pid` has ended (a zombie, or gone).
bool ended(pid_t pid) {
  const std::optional<std::string> stat = readIfThere("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  const size_t close = stat->rfind(')');
  return close == std::string::npos || close + 2 >= stat->size() || (*stat)[close + 2] == 'Z';
}

bool isRegular(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool exchanged(const std::string& a, const std::string& b) {
  return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

// The racer's move of the given kind, tried for the `i`th time: true once
// it is made. Each racer makes its move as soon as the run's names allow,
// and then no more: a run cannot answer for a name moved after its last
// look, so the report is judged on what the run could see.
bool moved(Race race, const std::string& dir, long i) {
  const std::string log = dir + "/quolex.log";
  const std::string backup = dir + "/quolex.bak";
  const std::string fresh = dir + "/.quolex.log.new";
  const std::string spare = dir + "/spare";
  switch (race) {
    case Race::kLinkAtBackup:
      // The old log just put under the backup name is replaced by a link,
      // or, every other time, first moved away.
      if (!isRegular(backup)) return false;
      if (i % 2 == 0 && rename(backup.c_str(), (dir + "/taken").c_str()) != 0) return false;
      static_cast<void>(unlink(spare.c_str()) == 0);
      return symlink("quolex.log", spare.c_str()) == 0 &&
             rename(spare.c_str(), backup.c_str()) == 0;
    case Race::kHardLinks:
      // The old log, under the backup name to be deleted, given a second
      // name, or else the new log under its private one.
      return link(backup.c_str(), (dir + "/held-bak").c_str()) == 0 ||
             (i % 8 == 7 && link(fresh.c_str(), (dir + "/held-new").c_str()) == 0);
    case Race::kSwappedNames: return exchanged(log, i % 2 ? fresh : backup);
    case Race::kSwappedAndBack: {
      const std::string& other = i % 2 ? fresh : backup;
      if (!exchanged(log, other)) return false;
      static_cast<void>(exchanged(log, other));
      return true;
    }
  }
  return true;
}

struct Round {
  int exitCode = -1;
  std::string output;
};

// Runs the pass in `dir` with a racer of the kind given, as the attacker,
// until it has made its move or the run has ended; under strace with a
// delay before each change of names where `widened`.
Round raced(const std::string& dir, Race race, bool widened) {
  // The environment, made before the fork: a leak check cannot run under
  // a tracer.
  std::vector<std::string> words;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("ASAN_OPTIONS=")) words.emplace_back(*e);
  }
  words.emplace_back("ASAN_OPTIONS=detect_leaks=0");
  std::vector<char*> environment;
  environment.reserve(words.size() + 1);
  for (std::string& word : words) environment.push_back(word.data());
  environment.push_back(nullptr);
  int out[2];
  EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
  const pid_t run = fork();
  if (run == 0) {
    const int input = open("/dev/null", O_RDONLY);
    if (input < 0 || dup2(input, 0) < 0 || dup2(out[1], 1) < 0 || chdir(dir.c_str()) != 0) {
      _exit(127);
    }
    if (widened) {
      // Each change of names waits a moment first, which widens every
      // window between a look and the change that follows it.
      execle("/usr/bin/strace", "strace", "-f", "-qq", "-o", "/dev/null", "-e",
             "inject=renameat2,unlinkat,linkat:delay_enter=20000", pravenBinary(), "30",
             static_cast<char*>(nullptr), environment.data());
    } else {
      execle(pravenBinary(), "praven", "30", static_cast<char*>(nullptr), environment.data());
    }
    _exit(127);
  }
  close(out[1]);
  const pid_t racer = fork();
  if (racer == 0) {
    if (setgid(kAttacker) != 0 || setuid(kAttacker) != 0) _exit(2);
    for (long i = 0; i < kMostMoves && !ended(run) && !moved(race, dir, i); ++i) {
    }
    _exit(0);
  }
  Round round;
  char buffer[4096];
  for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;)
    round.output.append(buffer, got);
  close(out[0]);
  waitpid(racer, nullptr, 0);
  int status = 0;
  waitpid(run, &status, 0);
  if (WIFEXITED(status)) round.exitCode = WEXITSTATUS(status);
  return round;
}

// The report's lines, without their line ends.
std::vector<std::string> linesOf(const std::string& output) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// What each regular file of the directory holds, by name.
std::map<std::string, std::string> filesIn(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (isRegular(entry.path().string())) {
      files[entry.path().filename().string()] = readFile(entry.path().string());
    }
  }
  return files;
}

// What is untrue of the files in `dir` after a round, if anything.
std::string untrue(const std::string& dir, const Round& round, const TwoRunLog& log) {
  const std::map<std::string, std::string> files = filesIn(dir);
  bool whole = false;
  bool trim = false;
  for (const auto& [name, bytes] : files) {
    whole = whole || bytes == log.original;
    trim = trim || bytes == log.trimmed;
  }
  if (!whole && !trim) return "neither the old log nor its trim is left";
  const auto holds = [&](const std::string& path, const std::string& bytes) {
    const std::string leaf = std::filesystem::path(path).filename().string();
    return path.rfind(dir + "/", 0) == 0 && files.contains(leaf) && files.at(leaf) == bytes;
  };
  const std::string logPath = dir + "/quolex.log";
  bool placed = false;  // a line says where the log is
  for (const std::string& line : linesOf(round.output)) {
    const std::string wholeOf = "The whole of " + logPath + " is in ";
    const std::string trimIn = "The trimmed log is in " + logPath;
    if (line.starts_with(wholeOf)) {
      placed = true;
      if (!holds(line.substr(wholeOf.size()), log.original)) return "untrue: " + line;
    } else if (line.starts_with(trimIn)) {
      placed = true;
      if (!holds(logPath, log.trimmed)) return "untrue: " + line;
    } else if (line.starts_with("Another process moved the old " + logPath)) {
      placed = true;
      const std::string at = line.substr(line.find(": it is not in ") + 15);
      if (holds(at.substr(0, at.find(", nor in ")), log.original) || holds(logPath, log.original)) {
        return "untrue: " + line;
      }
    } else if (line.starts_with("Another process removed or replaced the old " + logPath)) {
      placed = true;
      if (whole) return "untrue: " + line;
    } else if (line.starts_with("Another process") || line.starts_with("What ")) {
      placed = true;  // says that the names were moved: no claim on a name's bytes
    }
  }
  if (round.exitCode == 0 && !holds(logPath, log.trimmed)) return "exit 0 without the trim";
  if (round.exitCode != 0 && !placed && !holds(logPath, log.original)) {
    return "exit " + std::to_string(round.exitCode) + " with no note, and the log is not whole";
  }
  return {};
}

TEST(ReportRace, EveryLineIsTrueOfTheFilesAfterTheRun) {
  if (geteuid() != 0) GTEST_SKIP() << "the race is one against root";
  onOneDay([&](std::chrono::sys_days today) {
    const TwoRunLog log = twoRunLog(today, 200);
    const bool widen = access("/usr/bin/strace", X_OK) == 0;
    for (const Race race :
         {Race::kLinkAtBackup, Race::kHardLinks, Race::kSwappedNames, Race::kSwappedAndBack}) {
      SCOPED_TRACE(nameOf(race));
      int rounds = 0;
      int failed = 0;
      int reported = 0;
      std::map<int, int> exits;
      const auto start = std::chrono::steady_clock::now();
      for (; rounds < kMostRounds && std::chrono::steady_clock::now() - start < kLongest;
           ++rounds) {
        TempDir base;
        ASSERT_EQ(chmod(base.path().c_str(), 0755), 0);
        const std::string dir = base.file("logs");
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        writeFile(dir + "/quolex.log", log.original);
        ASSERT_EQ(chown((dir + "/quolex.log").c_str(), kAttacker, kAttacker), 0);
        ASSERT_EQ(chown(dir.c_str(), kAttacker, kAttacker), 0);
        const Round round = raced(dir, race, widen && rounds % 2 == 0);
        ++exits[round.exitCode];
        if (const std::string fault = untrue(dir, round, log); !fault.empty()) {
          std::string names;
          for (const auto& [name, bytes] : filesIn(dir)) {
            names += " " + name +
                     (bytes == log.original  ? "=old"
                      : bytes == log.trimmed ? "=trim"
                                             : "=other");
          }
          // A second move may come after the run's last look at the names,
          // which no report can answer for: there only the loss of both
          // files fails.
          const bool answerable = race != Race::kSwappedAndBack || fault.starts_with("neither");
          ++failed;
          if (answerable && ++reported <= 5) {
            ADD_FAILURE() << fault << "; files:" << names << "\n" << round.output;
          }
        }
      }
      std::printf("[ figures  ] %s: %d rounds, %d untrue of the files;", nameOf(race), rounds,
                  failed);
      for (auto [code, count] : exits) std::printf(" exit %d: %d", code, count);
      std::printf("\n");
      EXPECT_GT(rounds, 10);
    }
  });
}

}  // namespace
}  // namespace testing_support
