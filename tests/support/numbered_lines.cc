/*
 * Splits a log at CR LF and decides line by line whether a given writer made it. The tally and the
 * collection of other lines share the same split and the same test, so a damaged line that fails
 * the test is missing from the tally and turns up among the others.
 */
#include "numbered_lines.h"

#include <charconv>
#include <string_view>

namespace testing_support {
namespace {

// Calls `each` with every line of `log`, without its CR LF, and the line
// with it.
template <typename Each>
void forEachLine(std::string_view log, Each each) {
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find("\r\n", start);
    const size_t next = end == std::string_view::npos ? log.size() : end + 2;
    // A last line without CR LF is still passed on; both views are then the same.
    if (end == std::string_view::npos) end = log.size();
    each(log.substr(start, end - start), log.substr(start, next - start));
    start = next;
  }
}

// The number of the line if the writer `tag` wrote it.
bool numberOf(std::string_view line, std::string_view tag, long& number) {
  // The blank must follow the tag at once, so the tag A does not claim the line "AB 7".
  if (line.size() <= tag.size() + 1 || !line.starts_with(tag) || line[tag.size()] != ' ') {
    return false;
  }
  std::string_view digits = line.substr(tag.size() + 1);
  digits = digits.substr(0, digits.find(' '));  // a writer's padding after the number
  auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // "12x" and a number too large for long are refused; "-3" passes here and is tallied as unknown.
  return error == std::errc{} && stop == digits.data() + digits.size();
}

}  // namespace

LineTally tallyLines(const std::string& log, const std::string& tag, long written) {
  LineTally tally;
  std::vector<int> seen(static_cast<size_t>(written) + 1, 0);
  long highest = 0;
  forEachLine(log, [&](std::string_view line, std::string_view) {
    long number = 0;
    if (!numberOf(line, tag, number)) return;
    ++tally.found;
    // Must come before the number is used as an index into `seen`.
    if (number < 1 || number > written) {
      ++tally.unknown;
      return;
    }
    if (seen[static_cast<size_t>(number)]++ > 0) ++tally.doubled;
    // With `written` 3, the numbers 1 3 2 2 give doubled 1, reordered 2 and lost 0: both 2s stand
    // below the highest so far, 3.
    if (number < highest) ++tally.reordered;
    highest = std::max(highest, number);
  });
  for (long n = 1; n <= written; ++n) tally.lost += seen[static_cast<size_t>(n)] == 0 ? 1 : 0;
  return tally;
}

std::string linesOfNone(const std::string& log, const std::vector<std::string>& tags,
                        bool* afterWriters) {
  std::string own;
  bool writerSeen = false;
  if (afterWriters != nullptr) *afterWriters = false;
  forEachLine(log, [&](std::string_view line, std::string_view whole) {
    for (const std::string& tag : tags) {
      long number = 0;
      if (numberOf(line, tag, number)) {
        writerSeen = true;
        return;
      }
    }
    if (writerSeen && afterWriters != nullptr) *afterWriters = true;
    own += whole;
  });
  return own;
}

std::string describe(const LineTally& tally) {
  return "lost " + std::to_string(tally.lost) + ", doubled " + std::to_string(tally.doubled) +
         ", reordered " + std::to_string(tally.reordered) + ", unknown " +
         std::to_string(tally.unknown) + " of " + std::to_string(tally.found);
}

}  // namespace testing_support
