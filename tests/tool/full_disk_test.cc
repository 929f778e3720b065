// The pass on a real file system that runs out of room or of inodes
// halfway: a small tmpfs of its own. The log must come out exactly as it
// went in, with the error's number.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "fixtures/log_dates.h"
#include "gtest/gtest.h"
#include "support/report_form.h"
#include "support/run_binary.h"
#include "support/same_day.h"
#include "support/temp_dir.h"

namespace testing_support {
namespace {

// A tmpfs mounted on a fresh directory for the life of the object.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& options) {
    mounted_ = mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount(dir_.path().c_str());
  }
  bool mounted() const { return mounted_; }
  std::string file(const std::string& name) const { return dir_.file(name); }
  const std::string& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  bool mounted_ = false;
};

// A log that keeps almost all of its lines: the new log needs nearly as
// much room again as the old one.
std::string bigLog(std::chrono::sys_days today) {
  std::string log = "Started " + logDate(today, 30) + " kept\r\n";
  while (log.size() < 150 * 1024) log += "a line the mail program wrote, kept by the trim\r\n";
  return log;
}

TEST(FullDisk, NoRoomForTheNewLogPutsTheLogBack) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  // A fresh disk for each attempt, so that none inherits what another left.
  std::unique_ptr<SmallDisk> disk;
  std::string log;
  const RunResult run = onOneDay([&](std::chrono::sys_days today) {
    disk = std::make_unique<SmallDisk>("size=256k");
    if (!disk->mounted()) return RunResult{};
    log = bigLog(today);
    writeFile(disk->file("quolex.log"), log);
    return runPraven({"30"}, disk->path());
  });
  if (!disk->mounted()) GTEST_SKIP() << "tmpfs mounts are not allowed here";
  EXPECT_EQ(run.exitCode, 61);
  EXPECT_EQ(maskAddresses(run.output),
            "TRIMMING LOG\r\nKEEPING LAST  30  DAYS...\r\n" + report(runtime::errors::kDiskFull));
  EXPECT_EQ(readFile(disk->file("quolex.log")), log);
  EXPECT_FALSE(fileExists(disk->file("quolex.bak")));
}

// No inode left for the new log: its creation fails, and the log stays.
TEST(FullDisk, NoInodeForTheNewLogLeavesTheLog) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  SmallDisk disk("size=1m,nr_inodes=2");  // the root directory and the log
  if (!disk.mounted()) GTEST_SKIP() << "tmpfs mounts are not allowed here";
  const std::string log = "Started 01/01/24 old\r\n";
  writeFile(disk.file("quolex.log"), log);
  const RunResult run = runPraven({"30"}, disk.path());
  EXPECT_EQ(run.exitCode, 61);
  EXPECT_EQ(maskAddresses(run.output), report(runtime::errors::kDiskFull));
  EXPECT_EQ(readFile(disk.file("quolex.log")), log);
  EXPECT_FALSE(fileExists(disk.file("quolex.bak")));
}

}  // namespace
}  // namespace testing_support
