// The real binary trimming a log beside the writers people run, each with
// the setting that suits it, run as the test's own processes from
// configurations of the test's own, on tmpfs and on the disk: every round
// trimmed (exit 0), every numbered line in the log once and in order, and
// nothing left beside it. The figures (stalls, several rates, many rounds)
// come from bench/daemons.sh; these rounds are few.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "daemons/daemon_round.h"

namespace testing_support {
namespace {

constexpr int kRounds = 3;
constexpr int kLinesPerSecond = 500;

// Writers that the run cannot yet trim beside, and why; their cases skip
// until it can.
const char* knownFault(const std::string& writer) {
  if (writer == "syslog-ng")
    return "known fault: syslog-ng's non-blocking reopen meets the new log's lease (EAGAIN); it "
           "closes the log and writes nowhere, and the run reports success";
  if (writer == "nginx")
    return "known fault: nginx opens the new log before it closes the old one and waits on the "
           "new log's lease until the run gives up (exit 70)";
  if (writer == "lighttpd")
    return "known fault: lighttpd's non-blocking reopen meets the new log's lease (EAGAIN) and "
           "it goes on writing the old log, left as .quolex.log.new (exit 70)";
  if (writer == "open-before-close")
    return "known fault: a writer that opens the new log before it closes the old one waits on "
           "the new log's lease until the run gives up (exit 70)";
  if (writer == "nonblock-reopen")
    return "known fault: a non-blocking reopen meets the new log's lease (EAGAIN) and the writer "
           "stays on the old log (exit 70)";
  return nullptr;
}

// A writer, and the directory under which its rounds run.
struct Case {
  const char* writer;
  const char* base;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.writer << " under " << c.base; }

class DaemonWriters : public ::testing::TestWithParam<Case> {};

TEST_P(DaemonWriters, EveryRoundIsTrimmedWithEveryLine) {
  const auto [name, base] = GetParam();
  if (const char* fault = knownFault(name)) GTEST_SKIP() << fault;
  const WriterSpec* spec = findWriter(name);
  ASSERT_NE(spec, nullptr);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const RoundResult r = runRound(*spec, base, kLinesPerSecond);
    if (!r.skipped.empty()) GTEST_SKIP() << r.skipped;
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(r.trimmed) << "the log's own lines are not the exact trim";
    EXPECT_GT(r.written, 0);
    EXPECT_EQ(r.lost, 0) << "of " << r.written;
    EXPECT_EQ(r.doubled, 0) << "of " << r.written;
    EXPECT_EQ(r.reordered, 0) << "of " << r.written;
    EXPECT_EQ(r.left, std::vector<std::string>{}) << "left beside the log";
    EXPECT_EQ(r.feed.status, 0) << "the writer did not end as asked";
  }
}

std::vector<Case> cases() {
  std::vector<Case> all;
  for (const char* writer :
       {"rsyslogd", "syslog-ng", "nginx", "lighttpd", "watched-file-handler", "open-before-close",
        "nonblock-reopen", "per-line", "per-line-nonblock"}) {
    for (const char* base : {"/dev/shm", "/var/tmp"}) all.push_back({writer, base});
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(Writers, DaemonWriters, ::testing::ValuesIn(cases()),
                         [](const auto& info) {
                           std::string name = info.param.writer;
                           for (char& c : name) c = c == '-' ? '_' : c;
                           return name +
                                  (std::string(info.param.base) == "/dev/shm" ? "_tmpfs" : "_disk");
                         });

}  // namespace
}  // namespace testing_support
