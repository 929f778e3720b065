// Writes a synthetic activity log: runs started on each of the last D days
// (today included), each a "Started mm/dd/yy" line followed by activity
// lines of 30 to 100 bytes, CR LF line ends. Used by the demo and the
// benchmark. With --shape, one of the benchmark's hard cases instead, of
// about N bytes, whose first run is the one 30 days ago:
//   nul-tail       the run, 262,143 bytes of kept lines, then NULs
//   s-pairs        lines of "S " pairs, then the run
//   nul-kept       the run, then lines of NULs
//   near-miss      lines whose marker is dated a day before the run, then the run
//   alternate-nul  lines in which every other byte is a NUL, then the run
//
//   make_log [--bytes N] [--days D] [--shape NAME] OUTPUT
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "fixtures/log_dates.h"

namespace {

struct Options {
  uint64_t bytes = 4096;
  int days = 60;
  std::string shape;
  const char* output = nullptr;
};

bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--bytes") == 0 && i + 1 < argc) {
      options.bytes = std::strtoull(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--days") == 0 && i + 1 < argc) {
      options.days = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--shape") == 0 && i + 1 < argc) {
      options.shape = argv[++i];
    } else if (argv[i][0] != '-' && options.output == nullptr) {
      options.output = argv[i];
    } else {
      return false;
    }
  }
  return options.output != nullptr && options.days > 0;
}

// A small deterministic generator, so that two logs of one size match.
struct Random {
  uint64_t state = 0x9E3779B97F4A7C15ull;
  uint32_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 33);
  }
};

const char* const kActivities[] = {
    "Connected to mail gateway, session opened",
    "Received message from a remote correspondent, queued for local delivery",
    "Sent 3 messages, 12 kB",
    "Polling remote host for new mail",
    "Delivered to mailbox of the local postmaster account after a retry",
    "Disconnected",
};

// The marker and date of the run `ago` days before today, and a line end.
std::string runLine(int ago, const char* rest) {
  const std::chrono::year_month_day date{testing_support::localToday() - std::chrono::days(ago)};
  char line[80];
  std::snprintf(line, sizeof line, "Started %02u/%02u/%02d%s\r\n",
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(date.year()) % 100, rest);
  return line;
}

// Writes `line` over and over, `bytes` in all (whole lines).
void repeat(std::FILE* out, const std::string& line, uint64_t bytes) {
  for (uint64_t written = 0; written + line.size() <= bytes; written += line.size()) {
    std::fwrite(line.data(), 1, line.size(), out);
  }
}

// One of the hard cases; false for a name that is none.
bool writeShape(std::FILE* out, const std::string& shape, uint64_t bytes) {
  using namespace std::string_literals;
  const std::string run = runLine(30, " 00:00:00 the first kept run");
  const std::string kept = "kept\r\n";
  if (shape == "nul-tail") {
    std::string head = run;
    while (head.size() + 40 < 262143) head += " 00:00:00 a line of the log that is kept\r\n";
    head.resize(262143, '.');
    std::fwrite(head.data(), 1, head.size(), out);
    repeat(out, std::string(4096, '\0'), bytes > head.size() ? bytes - head.size() : 0);
  } else if (shape == "s-pairs") {
    std::string pairs;
    while (pairs.size() < 98) pairs += "S ";
    repeat(out, pairs + "\r\n", bytes);
    std::fputs((run + kept).c_str(), out);
  } else if (shape == "nul-kept") {
    std::fputs(run.c_str(), out);
    repeat(out, std::string(62, '\0') + "\r\n", bytes);
  } else if (shape == "near-miss") {
    repeat(out, runLine(31, " connected"), bytes);
    std::fputs((run + kept).c_str(), out);
  } else if (shape == "alternate-nul") {
    std::string alternate;
    while (alternate.size() < 62) alternate += "a\0"s;
    repeat(out, alternate + "\r\n", bytes);
    std::fputs((run + kept).c_str(), out);
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fprintf(stderr, "usage: make_log [--bytes N] [--days D] [--shape NAME] OUTPUT\n");
    return 2;
  }
  std::FILE* out = std::fopen(options.output, "wb");
  if (out == nullptr) {
    std::perror(options.output);
    return 1;
  }
  static char buffer[1 << 16];
  std::setvbuf(out, buffer, _IOFBF, sizeof buffer);

  if (!options.shape.empty()) {
    if (!writeShape(out, options.shape, options.bytes)) {
      std::fprintf(stderr, "make_log: no shape %s\n", options.shape.c_str());
      return 2;
    }
    return std::fclose(out) == 0 ? 0 : 1;
  }
  const uint64_t perDay = options.bytes / static_cast<uint64_t>(options.days) + 1;
  const std::chrono::sys_days today = testing_support::localToday();
  Random random;
  char line[160];
  for (int ago = options.days - 1; ago >= 0; --ago) {
    std::chrono::year_month_day date{today - std::chrono::days(ago)};
    uint64_t written = 0;
    for (int run = 0; written < perDay; ++run) {
      int hour = (run * 3) % 24;
      int n = std::snprintf(line, sizeof line, "Started %02u/%02u/%02d %02d:00:00 run %d\r\n",
                            static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                            static_cast<int>(date.year()) % 100, hour, run);
      std::fwrite(line, 1, static_cast<size_t>(n), out);
      written += static_cast<uint64_t>(n);
      for (int i = 0; i < 20 && written < perDay; ++i) {
        const char* activity = kActivities[random.next() % 6];
        // 30 to 100 bytes with the line end: a time stamp, the text, padding.
        int target = 30 + static_cast<int>(random.next() % 71);
        n = std::snprintf(line, sizeof line, " %02d:%02d:%02d %s", hour, i, run % 60, activity);
        if (n > target - 2) n = target - 2;
        while (n < target - 2) line[n++] = '.';
        line[n++] = '\r';
        line[n++] = '\n';
        std::fwrite(line, 1, static_cast<size_t>(n), out);
        written += static_cast<uint64_t>(n);
      }
    }
  }
  if (std::fclose(out) != 0) {
    std::perror(options.output);
    return 1;
  }
  return 0;
}
