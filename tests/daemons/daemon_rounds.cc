// Rounds of the trim beside one writer, for bench/daemons.sh: each round's
// figures on a line of its own, then one summary row of the table.
//
//   daemon_rounds [--praven FILE] WRITER DIRECTORY LINES_PER_SECOND ROUNDS [LOG_MB]
//
// WRITER is one of the names that `daemon_rounds --list` prints; the
// rounds run in fresh directories under DIRECTORY, on a log of LOG_MB
// megabytes (16 by default) of which the trim keeps half, with the praven
// FILE (the build's own by default).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "daemons/daemon_round.h"

using testing_support::RoundResult;

namespace {

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ",") + name;
  return text.empty() ? "-" : text;
}

void printRound(int round, const RoundResult& r) {
  std::printf(
      "round %d exit %d trimmed %d written %ld lost %ld doubled %ld reordered %ld stall_ms %.1f "
      "eagain %ld slow %ld writer_end %d lease_break_time %d left %s\n",
      round, r.exitCode, r.trimmed ? 1 : 0, r.written, r.lost, r.doubled, r.reordered, r.stallMs,
      r.feed.eagain, r.feed.slow, r.feed.status, r.leaseBreakTime, joined(r.left).c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--list") {
    for (const auto& entry : testing_support::writerEntries()) std::printf("%s\n", entry.name);
    return 0;
  }
  const char* binary = nullptr;
  if (argc > 2 && std::string(argv[1]) == "--praven") {
    binary = argv[2];
    argc -= 2;
    argv += 2;
  }
  const testing_support::WriterEntry* entry =
      argc == 5 || argc == 6 ? testing_support::findWriter(argv[1]) : nullptr;
  if (entry == nullptr) {
    std::fprintf(stderr,
                 "usage: daemon_rounds [--praven FILE] WRITER DIRECTORY LINES_PER_SECOND ROUNDS "
                 "[LOG_MB]\n");
    return 2;
  }
  const int rate = std::atoi(argv[3]);
  const int rounds = std::atoi(argv[4]);
  const size_t logBytes =
      argc == 6 ? std::strtoul(argv[5], nullptr, 10) << 20 : testing_support::kRoundLogBytes;
  int trimmed = 0;
  long lost = 0, doubled = 0, reordered = 0, eagain = 0, slow = 0;
  double stall = 0;
  std::map<int, int> exits;
  std::map<std::string, int> left;
  int done = 0;
  for (int round = 1; round <= rounds; ++round) {
    const RoundResult r = testing_support::runRound(*entry, argv[2], rate, logBytes, binary);
    if (!r.skipped.empty()) {
      std::printf("skipped: %s\n", r.skipped.c_str());
      return 3;
    }
    printRound(round, r);
    ++done;
    trimmed += r.trimmed ? 1 : 0;
    lost += r.lost;
    doubled += r.doubled;
    reordered += r.reordered;
    eagain += r.feed.eagain;
    slow += r.feed.slow;
    stall = std::max(stall, r.stallMs);
    ++exits[r.exitCode];
    for (const std::string& name : r.left) ++left[name];
    if (r.feed.status != 0) ++left["(writer ended " + std::to_string(r.feed.status) + ")"];
  }
  std::string exitText, leftText;
  for (const auto& [code, count] : exits)
    exitText += (exitText.empty() ? "" : " ") + std::to_string(code) + "x" + std::to_string(count);
  for (const auto& [name, count] : left)
    leftText += (leftText.empty() ? "" : " ") + name + " " + std::to_string(count) + "/" +
                std::to_string(done);
  std::printf("| %s | %s | %d | %d/%d | %s | %ld | %ld | %ld | %.0f ms | %s | %ld | %ld |\n",
              entry->name, entry->setting[0] != '\0' ? entry->setting : "(none)", rate, trimmed,
              done, exitText.c_str(), lost, doubled, reordered, stall,
              leftText.empty() ? "nothing" : leftText.c_str(), slow, eagain);
  return 0;
}
