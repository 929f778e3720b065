#include "daemons/daemon_round.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <map>
#include <string_view>
#include <thread>

#include "daemons/child_process.h"
#include "daemons/landing_watch.h"
#include "fixtures/log_dates.h"
#include "fixtures/two_run_log.h"
#include "support/lease_break_time.h"
#include "support/numbered_lines.h"
#include "support/run_binary.h"
#include "support/same_day.h"
#include "support/temp_dir.h"

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Roughly ten of the writers' short lines.
constexpr off_t kSomeLines = 80;

off_t sizeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Waits, at most `limit`, until the file has grown past `than` by `by`.
bool waitForGrowth(const std::string& path, off_t than, off_t by, milliseconds limit) {
  const auto until = Clock::now() + limit;
  while (sizeOf(path) < than + by) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(milliseconds(2));
  }
  return true;
}

std::vector<std::string> namesIn(const std::string& directory) {
  std::vector<std::string> names;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

// The numbers of `tag`'s lines in `text` ("TAG N", LF or CR LF), in order.
std::vector<long> numbersIn(std::string_view text, std::string_view tag) {
  std::vector<long> numbers;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() <= tag.size() + 1 || !line.starts_with(tag) || line[tag.size()] != ' ')
      continue;
    long number = 0;
    const char* first = line.data() + tag.size() + 1;
    const auto [stop, error] = std::from_chars(first, line.data() + line.size(), number);
    if (error == std::errc{} && stop == line.data() + line.size()) numbers.push_back(number);
  }
  return numbers;
}

// The texts of every file in the directory, the log's first.
std::vector<std::string> textsIn(const std::string& directory) {
  std::vector<std::string> texts = {readIfThere(directory + "/quolex.log").value_or("")};
  for (const std::string& name : namesIn(directory)) {
    if (name != "quolex.log") texts.push_back(readIfThere(directory + '/' += name).value_or(""));
  }
  return texts;
}

// Counts the writer's lines across `texts`: lost when in none, doubled
// when twice in one (a line in both of two files left side by side is
// where their join puts it once). `written` is raised to the highest
// number found when the writer could not say.
void tally(const std::vector<std::string>& texts, const std::string& tag, RoundResult& result) {
  std::map<long, int> seen;
  long highest = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    std::map<long, int> inThis;
    long before = 0;
    for (const long number : numbersIn(texts[i], tag)) {
      if (inThis[number]++ > 0) ++result.doubled;
      ++seen[number];
      highest = std::max(highest, number);
      if (i == 0 && number < before) ++result.reordered;
      before = std::max(before, number);
    }
  }
  if (result.written < 0) result.written = highest;
  for (long n = 1; n <= result.written; ++n) result.lost += seen.count(n) == 0 ? 1 : 0;
}

// Waits, at most 5 s, until every line the writer sent has landed.
void waitUntilSettled(const std::string& directory, const std::string& tag, long written) {
  const auto until = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < until) {
    long found = 0;
    for (const std::string& text : textsIn(directory)) {
      found += static_cast<long>(numbersIn(text, tag).size());
    }
    if (written >= 0 && found >= written) return;
    std::this_thread::sleep_for(milliseconds(10));
  }
}

// Runs `praven 30` in the log's directory with the writer's setting; its
// process id, so that its own writes are told from the writer's.
pid_t runTheTrim(const char* binary, const std::string& directory,
                 const std::vector<std::string>& settings, const std::string& errors,
                 RoundResult& result) {
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "ASAN_OPTIONS=detect_leaks=0"};
  for (const std::string& setting : settings) {
    if (!setting.empty()) env.push_back(setting);
  }
  ChildProcess run({binary != nullptr ? binary : pravenBinary(), "30"}, directory, env, errors);
  result.exitCode = run.wait(milliseconds(120000), &result.output);
  return run.pid();
}

// The machine's lease-break time in seconds, which bounds the run's wait
// and a writer's open; -1 where it cannot be read.
int leaseBreakSeconds() {
  const std::string text = readIfThere("/proc/sys/fs/lease-break-time").value_or("");
  return text.empty() ? -1 : std::atoi(text.c_str());
}

// The longest stall of the writer: its own figure where it gives one; for
// a web server, the longest a request waited for its answer, since it
// serves and writes its access log from the same loop and may write the
// log in batches (lighttpd: each 8 KB, else every 4 s), so the time
// between its writes is no stall; for the others, the longest time it
// wrote nothing while fed.
double stallOf(const RoundResult& result, LandingWatch& watch, Clock::time_point from,
               Clock::time_point to, pid_t run) {
  if (result.feed.longestUs >= 0) return static_cast<double>(result.feed.longestUs) / 1000.0;
  if (result.feed.answerUs >= 0) return static_cast<double>(result.feed.answerUs) / 1000.0;
  if (!watch.watching()) return -1;
  return std::chrono::duration<double, std::milli>(watch.longestGap(from, to, run)).count();
}

// A round's two directories (the log's, and the writer's own) and its log,
// written for `today`.
struct RoundFiles {
  RoundFiles(const std::string& base, size_t logBytes, std::chrono::sys_days today)
      : logDir(false, base),
        ownDir(false, base),
        log(logDir.file("quolex.log")),
        logs(twoRunLog(today, logBytes / 2 / kFillerLine.size())) {
    writeFile(log, logs.original);
  }

  // Once the writer has stopped: what the files hold, counted into
  // `result`, with each name left beside the log; the log's own lines, as
  // the trim leaves them, say whether it was trimmed.
  void tallyInto(const std::string& tag, RoundResult& result) const {
    const std::vector<std::string> texts = textsIn(logDir.path());
    tally(texts, tag, result);
    result.trimmed = linesOfNone(texts[0], {tag}) == logs.trimmed;
    for (const std::string& name : namesIn(logDir.path())) {
      if (name != "quolex.log") result.left.push_back(name);
    }
  }

  TempDir logDir;
  TempDir ownDir;
  std::string log;
  TwoRunLog logs;
};

// Whether `writer` started and wrote its first lines to the round's log
// within 10 s; else the round is skipped, with why.
bool writerUnderWay(const WriterEntry& entry, RunningWriter& writer, const RoundFiles& files,
                    RoundResult& result) {
  if (!writer.started()) {
    result.skipped = writer.why();
    return false;
  }
  const off_t original = static_cast<off_t>(files.logs.original.size());
  if (!waitForGrowth(files.log, original, kSomeLines, milliseconds(10000))) {
    result.skipped = std::string(entry.name) + " wrote no line to the log within 10 s";
    return false;
  }
  return true;
}

// The round of runRound on a log written for `today`.
RoundResult roundOn(const WriterEntry& entry, const std::string& base, int linesPerSecond,
                    size_t logBytes, const char* binary, std::chrono::sys_days today) {
  RoundResult result;
  // Held steady for the round: the tests that change it take its lock
  // exclusively.
  const SteadyLeaseBreakTime breakTime;
  if (!breakTime.held()) {
    result.skipped = breakTime.why();
    return result;
  }
  result.leaseBreakTime = leaseBreakSeconds();
  const RoundFiles files(base, logBytes, today);
  const std::string& log = files.log;
  LandingWatch watch(files.logDir.path());
  RunningWriter writer(entry, log, files.ownDir.path(), linesPerSecond);
  if (!writerUnderWay(entry, writer, files, result)) return result;
  const auto firstLines = Clock::now();
  const pid_t run = runTheTrim(binary, files.logDir.path(), {entry.setting},
                               files.ownDir.file("run.err"), result);
  // Lines after the run too: those of a writer that reopened land in the
  // new log, and a writer that writes nowhere any more lets the wait end.
  waitForGrowth(log, sizeOf(log), kSomeLines, milliseconds(3000));
  const auto fedUntil = Clock::now();
  result.feed = writer.stopFeeding();
  result.written = result.feed.written;
  waitUntilSettled(files.logDir.path(), writer.tag(), result.written);
  writer.stopDaemon();
  files.tallyInto(writer.tag(), result);
  result.trimmed = result.trimmed && result.exitCode == 0;
  result.stallMs = stallOf(result, watch, firstLines, fedUntil, run);
  return result;
}

// The round of runIdleRound on a log written for `today`.
RoundResult idleRoundOn(const WriterEntry& entry, const std::string& base,
                        const std::string& waitSetting, size_t logBytes,
                        std::chrono::sys_days today) {
  RoundResult result;
  const SteadyLeaseBreakTime breakTime;
  if (!breakTime.held()) {
    result.skipped = breakTime.why();
    return result;
  }
  result.leaseBreakTime = leaseBreakSeconds();
  const RoundFiles files(base, logBytes, today);
  const std::string& log = files.log;
  RunningWriter writer(entry, log, files.ownDir.path(), 100);
  result.daemon = writer.daemonPid();
  if (!writerUnderWay(entry, writer, files, result)) return result;
  // Idle from here: every line sent is in the log before the run starts.
  result.feed = writer.stopFeeding();
  waitUntilSettled(files.logDir.path(), writer.tag(), result.feed.written);
  runTheTrim(nullptr, files.logDir.path(), {entry.setting, waitSetting},
             files.ownDir.file("run.err"), result);
  result.written = result.feed.written + 1;
  if (!writer.sendLine(result.written)) result.skipped = "the daemon's socket took no line";
  waitUntilSettled(files.logDir.path(), writer.tag(), result.written);
  writer.stopDaemon();
  files.tallyInto(writer.tag(), result);
  return result;
}

}  // namespace

RoundResult runRound(const WriterEntry& entry, const std::string& base, int linesPerSecond,
                     size_t logBytes, const char* binary) {
  return onOneDay([&](std::chrono::sys_days today) {
    return roundOn(entry, base, linesPerSecond, logBytes, binary, today);
  });
}

RoundResult runIdleRound(const WriterEntry& entry, const std::string& base,
                         const std::string& waitSetting, size_t logBytes) {
  return onOneDay([&](std::chrono::sys_days today) {
    return idleRoundOn(entry, base, waitSetting, logBytes, today);
  });
}

}  // namespace testing_support
