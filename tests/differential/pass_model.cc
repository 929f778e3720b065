#include "differential/pass_model.h"

#include <cstdio>

namespace differential {
namespace {

constexpr size_t kLongestLine = 32766;
const std::string kMarker = "Started ";

std::string printedForm(int32_t n) {
  std::string digits = std::to_string(n < 0 ? -static_cast<int64_t>(n) : static_cast<int64_t>(n));
  return (n < 0 ? "-" : " ") + digits + " ";
}

std::string header(int32_t dayCount) {
  return "TRIMMING LOG\r\nKEEPING LAST " + printedForm(dayCount) + " DAYS...\r\n";
}

std::string report(const std::string& text) {
  return "\r\n" + text + " in module PRAVEN   at address ####:####\r\n";
}

enum class Match { kNo, kYes, kTooShort };

// The first "Started " and the up to 8 characters after it, with the 3rd and
// 6th made "-", against the key.
Match matches(const std::string& line, const std::string& key) {
  size_t at = line.find(kMarker);
  if (at == std::string::npos) return Match::kNo;
  std::string field = line.substr(at + kMarker.size(), 8);
  if (field.size() < 6) return Match::kTooShort;
  field[2] = '-';
  field[5] = '-';
  return field == key ? Match::kYes : Match::kNo;
}

}  // namespace

std::vector<std::string> splitLines(const std::string& bytes) {
  // A byte 26 ends the file for good.
  const std::string data = bytes.substr(0, bytes.find('\x1a'));
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < data.size()) {  // any byte, a NUL too, means data remains
    std::string line;
    bool afterLineFeed = false;
    while (i < data.size()) {
      char b = data[i++];
      if (b == '\0') continue;  // dropped; it does not part a 10 from a 13
      if (b == '\r' && !afterLineFeed) {
        // Ends the line and takes a 10 that follows at once with it.
        if (i < data.size() && data[i] == '\n') ++i;
        break;
      }
      line += b;
      afterLineFeed = b == '\n';
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string cutoffKey(std::chrono::sys_days today, int32_t dayCount) {
  using namespace std::chrono;
  const sys_days first = sys_days(year(1899) / January / 1);
  // Counted in 64 bits: a day count near the 32-bit limit reaches far back.
  int64_t back = static_cast<int64_t>(dayCount);
  int64_t firstOffset = (today - first).count();
  if (back > firstOffset) return {};
  year_month_day date{today - days(back)};
  char text[16];
  std::snprintf(text, sizeof text, "%02u-%02u-%02d", static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(date.year()) % 100);
  return text;
}

ModelRun modelPass(const std::string& log, int32_t dayCount, std::chrono::sys_days today) {
  ModelRun run;
  PassResult& r = run.result;
  r.output = header(dayCount);
  const std::string key = cutoffKey(today, dayCount);

  // Line input refuses a line of more than 32,766 characters, and a marker
  // before the first match must be followed by six characters at least:
  // either stops the run, and a stopped run puts the log back as it was.
  auto stop = [&](PassEnd end) {
    r.exitCode = 5;
    r.output += report("Illegal function call");
    r.log = log;
    r.backup.reset();
    run.end = end;
    return run;
  };
  std::vector<std::string> lines = splitLines(log);
  std::string written;
  bool found = false;
  for (const std::string& line : lines) {
    if (line.size() > kLongestLine) return stop(PassEnd::kLongLine);
    if (!found) {
      Match m = matches(line, key);
      if (m == Match::kTooShort) return stop(PassEnd::kShortField);
      if (m == Match::kNo) continue;
      found = true;
    }
    written += line + "\r\n";
  }

  const size_t mark = log.find('\x1a');
  if (log.empty()) {
    r.log = "";
    run.end = PassEnd::kEmpty;
  } else if (!found) {
    // Nothing to keep, or bytes that no line showed: nothing is dropped.
    r.output += "NO RUN STARTED ON THE CUTOFF DATE, LOG LEFT AS IT WAS\r\n";
    r.log = log;
    run.end = lines.empty() ? PassEnd::kNoLines : PassEnd::kNoMatch;
  } else if (mark == std::string::npos) {
    r.log = written;
    run.end = PassEnd::kTrimmed;
  } else if (mark + 1 == log.size()) {
    r.log = written;  // the old end-of-file mark
    run.end = PassEnd::kTrimmedEndMark;
  } else {
    r.log = written + log.substr(mark);
    run.end = PassEnd::kTrimmedWithTail;
  }
  return run;
}

}  // namespace differential
