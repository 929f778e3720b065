#include "faults/fault_scenario.h"

#include <cstdio>

#include "fixtures/log_dates.h"

namespace faults {
namespace {

constexpr int kOldestDay = 45;
constexpr int kDayCount = 30;
constexpr int kRunsPerDay = 2;
constexpr int kLinesPerRun = 24;

const std::string kHeader = "TRIMMING LOG\r\nKEEPING LAST  30  DAYS...\r\n";
const std::string kNoMatch = "NO RUN STARTED ON THE CUTOFF DATE, LOG LEFT AS IT WAS\r\n";

// A line padded with spaces to `width` bytes, its CR LF included.
std::string padded(std::string line, size_t width) {
  line.resize(line.size() - 2);
  line.resize(width - 2, ' ');
  return line + "\r\n";
}

// A log of runs on each of the last 46 days, about 290 kB. With
// `markCutoffDay` false the runs of the cutoff day carry no marker. With a
// `lineWidth`, every line is padded to that many bytes, so that each
// multiple of it ends a line.
std::string makeLog(std::chrono::sys_days today, bool markCutoffDay, size_t lineWidth = 0) {
  const auto shaped = [lineWidth](const char* line) {
    return lineWidth == 0 ? std::string(line) : padded(line, lineWidth);
  };
  std::string log;
  unsigned message = 1;
  for (int day = kOldestDay; day >= 0; --day) {
    std::string date = testing_support::logDate(today, day, '/');
    for (int run = 0; run < kRunsPerDay; ++run) {
      const char* marker = day == kDayCount && !markCutoffDay ? "Resumed " : "Started ";
      char line[256];
      std::snprintf(line, sizeof line, "%s%s %02d:15:00 quolex mail exchange, run %d\r\n", marker,
                    date.c_str(), 6 + 8 * run, run + 1);
      log += shaped(line);
      for (int i = 0; i < kLinesPerRun; ++i, ++message) {
        std::snprintf(line, sizeof line,
                      "  %02d:%02d:%02d delivered message <%08u.%04u@mail.example.org> to "
                      "user%03u@example.org, %u bytes, status 250\r\n",
                      6 + 8 * run, i * 2, (i * 7) % 60, message, message % 9973, message % 997,
                      (message * 7919) % 100000);
        log += shaped(line);
      }
    }
  }
  return log;
}

}  // namespace

const char* scenarioName(ScenarioKind kind) {
  switch (kind) {
    case ScenarioKind::kTrim: return "Trim";
    case ScenarioKind::kNoMatch: return "NoMatch";
    case ScenarioKind::kEmpty: return "Empty";
    case ScenarioKind::kNoExchange: return "NoExchange";
    case ScenarioKind::kLinkFallback: return "LinkFallback";
    case ScenarioKind::kShortField: return "ShortField";
    case ScenarioKind::kEndMarkTail: return "EndMarkTail";
    case ScenarioKind::kCaughtUp: return "CaughtUp";
  }
  return "?";
}

Scenario makeScenario(ScenarioKind kind, std::chrono::sys_days today) {
  Scenario s;
  s.name = scenarioName(kind);
  s.arguments = {"30"};
  s.output = kHeader;
  switch (kind) {
    case ScenarioKind::kTrim:
    case ScenarioKind::kNoExchange:
    case ScenarioKind::kLinkFallback: {
      s.original = makeLog(today, true);
      std::string first = "Started " + testing_support::logDate(today, kDayCount, '/');
      s.trimmed = s.original.substr(s.original.find(first));
      // strace tells the calls of renameat2 apart by their number alone:
      // the exchange is the first of the run; every one fails where no
      // flag is known.
      if (kind == ScenarioKind::kNoExchange) s.alwaysInject = {"renameat2:error=EINVAL:when=1"};
      if (kind == ScenarioKind::kLinkFallback) s.alwaysInject = {"renameat2:error=EINVAL:when=1+"};
      s.nameMayLapse = kind != ScenarioKind::kTrim;
      break;
    }
    case ScenarioKind::kNoMatch:
      s.original = makeLog(today, false);
      s.trimmed = s.original;
      s.output += kNoMatch;
      break;
    case ScenarioKind::kEmpty: break;
    case ScenarioKind::kShortField: {
      // The run stops on this line, after reading past the first blocks:
      // the new log goes, and the log's name was never touched.
      std::string log = makeLog(today, true);
      size_t cutoff = log.find("Started " + testing_support::logDate(today, kDayCount, '/'));
      s.original = log.insert(cutoff, "  resumed: Started 12/3\r\n");
      s.exitCode = 5;
      break;
    }
    case ScenarioKind::kCaughtUp: {
      // A read that finds the end early stands in for a writer that
      // appends once the copy has read the log to its end: the copy stops
      // at 256 kB, a line end, and the rest (the last 30 kB) reaches the
      // new log as lines appended meanwhile, read where they are.
      s.original = makeLog(today, true, 128);
      std::string first = "Started " + testing_support::logDate(today, kDayCount, '/');
      s.trimmed = s.original.substr(s.original.find(first));
      s.alwaysInject = {"read:retval=0:when=3"};
      break;
    }
    case ScenarioKind::kEndMarkTail: {
      // Line input ends at the 26; the 26 and the more than 100 kB after it
      // (odd bytes among them) are copied in blocks of their own.
      std::string log = makeLog(today, true);
      size_t cutoff = log.find("Started " + testing_support::logDate(today, kDayCount, '/'));
      size_t mark = log.find("Started " + testing_support::logDate(today, 20, '/'));
      log.insert(log.find("Started " + testing_support::logDate(today, 5, '/')), "\0\r\x1a\n");
      log.insert(mark, "\x1a");
      s.original = log;
      s.trimmed = log.substr(cutoff);
      break;
    }
  }
  return s;
}

}  // namespace faults
