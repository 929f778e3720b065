// A small model of the trimming pass, written from its description and not
// from the product's code, to check the real binary against.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace differential {

// The lines that line input delivers from a file's bytes.
std::vector<std::string> splitLines(const std::string& bytes);

// mm-dd-yy of `today` moved back by `dayCount` days; empty when that lies
// before 01-01-1899, where the calendar ends.
std::string cutoffKey(std::chrono::sys_days today, int32_t dayCount);

struct PassResult {
  int exitCode = 0;
  std::string output;                 // the address of a report as "####:####"
  std::optional<std::string> log;     // "quolex.log" afterwards
  std::optional<std::string> backup;  // "quolex.bak" afterwards
};

enum class PassEnd {
  kTrimmed,          // kept lines only
  kTrimmedWithTail,  // kept lines, then a byte 26 and every byte after it
  kTrimmedEndMark,   // kept lines; the byte 26 that ended the file dropped
  kNoMatch,          // no run on the cutoff date: the log as it was
  kNoLines,          // bytes but no line (a byte 26 first): the log as it was
  kEmpty,            // an empty log: an empty new log
  kShortField,       // error 5 on a marker cut short: the log put back
  kLongLine,         // error 5 on a line too long: the log put back
};

struct ModelRun {
  PassResult result;
  PassEnd end;
};

ModelRun modelPass(const std::string& log, int32_t dayCount, std::chrono::sys_days today);

}  // namespace differential
