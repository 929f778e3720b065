// Numbered lines of the tests' log writers ("TAG N", N from 1, perhaps a
// blank and padding after it, CR LF) in a
// log: which were lost, doubled or put out of order, and what the log
// holds besides them.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

struct LineTally {
  long found = 0;      // lines of the writer in the log
  long lost = 0;       // of 1 to written, the numbers not there
  long doubled = 0;    // lines beyond the first of their number
  long reordered = 0;  // lines whose number is below one before them
  long unknown = 0;    // lines of the writer numbered past written
  [[nodiscard]] bool clean() const {
    return lost == 0 && doubled == 0 && reordered == 0 && unknown == 0;
  }
};

// The tally of the writer `tag`, which wrote lines 1 to `written`.
LineTally tallyLines(const std::string& log, const std::string& tag, long written);

// The log's lines that no writer of `tags` wrote, each with its CR LF as in
// the log; `afterWriters` tells whether one of them stands after a
// writer's line.
std::string linesOfNone(const std::string& log, const std::vector<std::string>& tags,
                        bool* afterWriters = nullptr);

// "lost 0, doubled 0, reordered 0 of 1234", for test messages and reports.
std::string describe(const LineTally& tally);

}  // namespace testing_support
