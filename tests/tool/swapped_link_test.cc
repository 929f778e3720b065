// Another process puts a link under the log's name between the run's look
// at the name and its open, pointing at a file of its choosing. The open
// must not follow it: the file the link points to is never opened, not
// even to be found another file and let go.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/run_in_process.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace testing_support {
namespace {

// 03-15-2024 minus 30 days is 02-14-2024.
const runtime::CalendarDate kToday{2024, 3, 15};
const std::string kLog = "Started 01/10/24 old\r\nStarted 02/14/24 kept\r\nmore\r\n";

// Whether `watch` saw the watched file opened since it was made.
bool sawOpen(int watch) {
  alignas(inotify_event) char events[4096];
  bool opened = false;
  for (;;) {
    const ssize_t got = read(watch, events, sizeof events);
    if (got <= 0) return opened;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      opened = opened || (event->mask & IN_OPEN) != 0;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

TEST(SwappedLink, TheLogsOpenNeverFollowsALinkPutThereAfterTheCheck) {
  TempDir elsewhere;
  const std::string target = elsewhere.file("target");
  writeFile(target, kLog);
  TempDir dir(true);
  writeFile(dir.file("quolex.log"), kLog);

  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, target.c_str(), IN_OPEN), 0);

  TestPlatform system;
  system.date = kToday;
  bool swapped = false;
  system.fault = [&](FileCall call, int, const std::string& name) {
    if (call == FileCall::kOpenForReading && name == "quolex.log" && !swapped) {
      swapped = std::rename(dir.file("quolex.log").c_str(), dir.file("aside").c_str()) == 0 &&
                symlink(target.c_str(), dir.file("quolex.log").c_str()) == 0;
    }
    return runtime::SystemError::kNone;
  };
  const int exitCode = runPassInProcess();
  const bool opened = sawOpen(watch);
  close(watch);

  ASSERT_TRUE(swapped);
  EXPECT_EQ(exitCode, 75) << system.output;
  EXPECT_FALSE(opened) << "the run opened the file the link points to";
  EXPECT_EQ(readFile(target), kLog);
  EXPECT_EQ(readFile(dir.file("aside")), kLog);
}

}  // namespace
}  // namespace testing_support
