#include "faults/fault_scenario.h"

#include <cstdio>

#include "tool/log_dates.h"

namespace faults {
namespace {

constexpr int kOldestDay = 45;
constexpr int kDayCount = 30;
constexpr int kRunsPerDay = 2;
constexpr int kLinesPerRun = 24;

const std::string kHeader = "TRIMMING LOG\r\nKEEPING LAST  30  DAYS...\r\n";
const std::string kNoMatch = "NO RUN STARTED ON THE CUTOFF DATE, LOG LEFT AS IT WAS\r\n";

// A log of runs on each of the last 46 days, about 290 kB. With
// `markCutoffDay` false the runs of the cutoff day carry no marker.
std::string makeLog(std::chrono::sys_days today, bool markCutoffDay) {
  std::string log;
  unsigned message = 1;
  for (int day = kOldestDay; day >= 0; --day) {
    std::string date = testing_support::logDate(today, day, '/');
    for (int run = 0; run < kRunsPerDay; ++run) {
      const char* marker = day == kDayCount && !markCutoffDay ? "Resumed " : "Started ";
      char line[256];
      std::snprintf(line, sizeof line, "%s%s %02d:15:00 quolex mail exchange, run %d\r\n", marker,
                    date.c_str(), 6 + 8 * run, run + 1);
      log += line;
      for (int i = 0; i < kLinesPerRun; ++i, ++message) {
        std::snprintf(line, sizeof line,
                      "  %02d:%02d:%02d delivered message <%08u.%04u@mail.example.org> to "
                      "user%03u@example.org, %u bytes, status 250\r\n",
                      6 + 8 * run, i * 2, (i * 7) % 60, message, message % 9973, message % 997,
                      (message * 7919) % 100000);
        log += line;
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
    case ScenarioKind::kLinkFallback: return "LinkFallback";
    case ScenarioKind::kShortField: return "ShortField";
    case ScenarioKind::kEndMarkTail: return "EndMarkTail";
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
    case ScenarioKind::kLinkFallback: {
      s.original = makeLog(today, true);
      std::string first = "Started " + testing_support::logDate(today, kDayCount, '/');
      s.trimmed = s.original.substr(s.original.find(first));
      if (kind == ScenarioKind::kLinkFallback) s.alwaysInject = {"renameat2:error=EINVAL:when=1+"};
      break;
    }
    case ScenarioKind::kNoMatch:
      s.original = makeLog(today, false);
      s.trimmed = s.original;
      s.output += kNoMatch;
      break;
    case ScenarioKind::kEmpty: break;
    case ScenarioKind::kShortField: {
      // The run stops on this line, after reading past the first blocks;
      // the error's report then closes both files and the backup goes back.
      std::string log = makeLog(today, true);
      size_t cutoff = log.find("Started " + testing_support::logDate(today, kDayCount, '/'));
      s.original = log.insert(cutoff, "  resumed: Started 12/3\r\n");
      s.exitCode = 5;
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
