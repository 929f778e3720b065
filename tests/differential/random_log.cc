#include "differential/random_log.h"

#include <cstdio>
#include <vector>

namespace differential {
namespace {

// SplitMix64: small, and the same sequence on every library.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 to n - 1.
  int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
  bool percent(int p) { return below(100) < p; }
  template <typename T>
  const T& pick(const std::vector<T>& items) {
    return items[static_cast<size_t>(below(static_cast<int>(items.size())))];
  }

 private:
  uint64_t state_;
};

std::string twoDigits(unsigned n) {
  char text[8];
  std::snprintf(text, sizeof text, "%02u", n % 100);
  return text;
}

// The day counts a user might give, and some that reach past the
// calendar's first day.
int32_t pickDayCount(Random& r, std::chrono::sys_days today) {
  using namespace std::chrono;
  const int32_t toFirstDay =
      static_cast<int32_t>((today - sys_days(year(1899) / January / 1)).count());
  if (r.percent(50)) return 30;
  static const std::vector<int32_t> counts = {1, 2, 7, 29, 31, 60, 90, 365, 1000, -1, -5, -30};
  if (r.percent(90)) return r.pick(counts);
  // Far past the calendar's first day. (A count that far forward lands
  // after its last day, where the cutoff is not settled: none here.)
  if (r.percent(50)) return 0x7FFFFFFF;
  return toFirstDay + r.below(2);  // 01-01-1899 itself, then the day before
}

const std::vector<char> kSeparators = {'/', '-', '.', 'x', ' ', ':', '\0', '\n', '\r', '\x1a'};

std::string dateText(Random& r, std::chrono::sys_days day) {
  std::chrono::year_month_day date{day};
  unsigned m = static_cast<unsigned>(date.month()), d = static_cast<unsigned>(date.day());
  int y = static_cast<int>(date.year());
  char sep1 = r.percent(90) ? '/' : r.pick(kSeparators);
  char sep2 = r.percent(90) ? sep1 : r.pick(kSeparators);
  std::string month = twoDigits(m), dayText = twoDigits(d);
  std::string yearText = twoDigits(static_cast<unsigned>(y % 100));
  switch (r.below(12)) {
    case 0: month = std::to_string(m); break;     // no leading zero
    case 1: yearText = std::to_string(y); break;  // four-digit year
    case 2: dayText = std::to_string(d); break;   // no leading zero
    default: break;
  }
  return month + sep1 + dayText + sep2 + yearText;
}

std::string filler(Random& r, size_t length) {
  static const std::string chars =
      "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789 .,:;<>@/-_()[]\t";
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    if (r.percent(2)) {
      text += static_cast<char>(0x80 + r.below(128));  // bytes above 127 pass unchanged
    } else {
      text += chars[static_cast<size_t>(r.below(static_cast<int>(chars.size())))];
    }
  }
  return text;
}

// The part of a line from its marker on.
std::string markedPart(Random& r, std::chrono::sys_days cutoff) {
  using namespace std::chrono;
  // Dates near the cutoff, the cutoff itself most often.
  static const std::vector<int> offsets = {0, 0, 0, 0, -1, 1, -2, 2, -365, 365, -36524};
  sys_days day = cutoff + days(r.pick(offsets));
  std::string date = dateText(r, day);
  std::string rest;
  if (r.percent(70)) rest.append(" ").append(filler(r, static_cast<size_t>(r.below(40))));
  std::string marker = "Started ";
  switch (r.below(40)) {
    case 0: marker = "started "; break;  // lower case: no marker
    case 1: marker = "STARTED "; break;
    case 2: marker = "Started"; break;                                       // no blank
    case 3: return marker.append(date, 0, static_cast<size_t>(r.below(8)));  // cut short
    case 4: return marker;                                                   // ends the line
    case 5: marker = "Started x then Started "; break;  // only the first counts
    case 6: marker = "Started  "; break;                // two blanks
    default: break;
  }
  return marker.append(date).append(rest);
}

// A line end, mostly CR LF, sometimes what line input treats otherwise.
std::string lineEnd(Random& r) {
  using namespace std::string_literals;
  if (r.percent(80)) return "\r\n";
  static const std::vector<std::string> ends = {"\r"s,     "\n"s,     "\n\r"s,   "\r\r"s, "\r\0\n"s,
                                                "\n\0\r"s, "\0\r\n"s, "\r\n\0"s, "\n\n"s};
  return r.pick(ends);
}

// Drops a 13, 10, 0 or 26 somewhere in `line`.
void sprinkle(Random& r, std::string& line) {
  static const std::vector<char> specials = {'\r', '\n', '\0', '\x1a', '\0', '\n'};
  size_t at = static_cast<size_t>(r.below(static_cast<int>(line.size()) + 1));
  line.insert(line.begin() + static_cast<std::ptrdiff_t>(at), r.pick(specials));
}

// What may lie behind a byte 26: text, line ends, NULs, more 26s, and now
// and then a line longer than line input takes, none of it read by the
// line rules.
std::string hiddenTail(Random& r) {
  using namespace std::string_literals;
  std::string tail;
  const int pieces = r.below(6);
  for (int i = 0; i < pieces; ++i) {
    switch (r.below(5)) {
      case 0: tail += lineEnd(r); break;
      case 1: tail += r.pick(std::vector<std::string>{"\0"s, "\x1a"s, "\r"s, "\n"s}); break;
      case 2: tail.append(static_cast<size_t>(32767 + r.below(3)), 'H'); break;
      default: tail += filler(r, static_cast<size_t>(r.below(40))); break;
    }
  }
  return tail;
}

}  // namespace

RandomCase makeRandomCase(uint64_t seed, std::chrono::sys_days today) {
  using namespace std::chrono;
  Random r(seed * 0x2545F4914F6CDD1Dull + 1);
  RandomCase c;
  c.dayCount = pickDayCount(r, today);
  const sys_days cutoff = today - days(static_cast<int64_t>(c.dayCount));

  const int lines = r.percent(5) ? 0 : 1 + r.below(r.percent(20) ? 200 : 30);
  const int markedPercent = 10 + r.below(50);
  const int hostilePercent = r.percent(30) ? 15 : 1;
  for (int i = 0; i < lines; ++i) {
    std::string line = filler(r, static_cast<size_t>(r.below(30)));
    if (r.percent(markedPercent)) line += markedPart(r, cutoff);
    if (r.percent(4)) line += filler(r, static_cast<size_t>(500 + r.below(3500)));  // long line
    if (r.percent(hostilePercent)) sprinkle(r, line);
    c.log += line;
    if (i + 1 < lines || r.percent(80)) c.log += lineEnd(r);
  }
  // A byte 26 ends what line input reads; what follows it is kept as it
  // stands when the kept part reaches it. Sometimes one follows at once.
  if (r.percent(12))
    c.log.append("\x1a").append(r.percent(80) ? filler(r, 20) : "").append(hiddenTail(r));
  if (r.percent(5)) {
    // Around the longest line that line input takes: 32,766 characters.
    c.log.append("Started ").append(32758 + static_cast<size_t>(r.below(2)), 'L').append("\r\n");
  }
  // The old end-of-file mark as the very last byte: dropped from a trim.
  if (r.percent(7)) c.log += '\x1a';
  // A marker cut short before everything else: error 5 before any match.
  if (r.percent(7)) {
    static const std::string field = "12/31/99";
    std::string cut = "x Started ";
    cut.append(field, 0, static_cast<size_t>(r.below(6)));
    cut.append(lineEnd(r));
    c.log.insert(0, cut);
  }
  // A log that begins with a byte 26 has bytes but no line.
  if (r.percent(4)) c.log = std::string(1, '\x1a') + c.log;
  return c;
}

}  // namespace differential
