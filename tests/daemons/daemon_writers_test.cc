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

// A writer, and the directory under which its rounds run.
struct Case {
  const char* writer;
  const char* base;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.writer << " under " << c.base; }

class DaemonWriters : public ::testing::TestWithParam<Case> {};

TEST_P(DaemonWriters, EveryRoundIsTrimmedWithEveryLine) {
  const auto [name, base] = GetParam();
  const WriterEntry* entry = findWriter(name);
  ASSERT_NE(entry, nullptr);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const RoundResult r = runRound(*entry, base, kLinesPerSecond);
    if (!r.skipped.empty()) GTEST_SKIP() << r.skipped;
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(r.trimmed) << "the log's own lines are not the exact trim";
    EXPECT_GT(r.written, 0);
    EXPECT_EQ(r.lost, 0) << "of " << r.written;
    EXPECT_EQ(r.doubled, 0) << "of " << r.written;
    // A writer's last lines to the old log may follow its first ones in
    // the new where its reopen did not wait for the run; the run must then
    // say so.
    if (r.output.find("their order may differ") == std::string::npos) {
      EXPECT_EQ(r.reordered, 0) << "of " << r.written << "\n" << r.output;
    }
    EXPECT_EQ(r.left, std::vector<std::string>{}) << "left beside the log";
    EXPECT_EQ(r.feed.status, 0) << "the writer did not end as asked";
  }
}

// An rsyslogd with nothing to write while the run waits: it closes its
// files on SIGHUP and opens them again only for its next line, so that it
// holds no log when the wait ends. The run cannot tell it from a writer
// whose lines go nowhere (both hold neither file): the trim stands, every
// line is kept, the process is named with error 68, and its next line
// opens the trimmed log.
TEST(IdleDaemon, AnIdleRsyslogdIsNamedAndItsNextLineReachesTheTrimmedLog) {
  const WriterEntry* entry = findWriter("rsyslogd");
  ASSERT_NE(entry, nullptr);
  for (const char* base : {"/dev/shm", "/var/tmp"}) {
    SCOPED_TRACE(base);
    const RoundResult r = runIdleRound(*entry, base, "PRAVEN_REOPEN_WAIT=1");
    if (!r.skipped.empty()) GTEST_SKIP() << r.skipped;
    EXPECT_EQ(r.exitCode, 68) << r.output;
    EXPECT_NE(r.output.find("Process " + std::to_string(r.daemon) +
                            " (rsyslogd) closed the log and has not opened it again\r\n"),
              std::string::npos)
        << r.output;
    EXPECT_TRUE(r.trimmed) << "the log's own lines are not the exact trim";
    EXPECT_GT(r.feed.written, 0);
    EXPECT_EQ(r.lost, 0) << "of " << r.written << " (the last sent after the run)";
    EXPECT_EQ(r.doubled, 0) << "of " << r.written;
    EXPECT_EQ(r.reordered, 0) << "of " << r.written;
    EXPECT_EQ(r.left, std::vector<std::string>{}) << "left beside the log";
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
