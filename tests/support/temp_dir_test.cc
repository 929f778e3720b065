// A temporary directory's clean-up stays inside it: the links a test leaves
// there are removed, never followed, so that nothing they name outside
// changes its mode or loses a file; directories a test made read-only are
// removed all the same.
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

namespace {

using testing_support::fileExists;
using testing_support::TempDir;
using testing_support::writeFile;

mode_t modeOf(const std::string& path) {
  struct stat details {};
  EXPECT_EQ(lstat(path.c_str(), &details), 0) << path;
  return details.st_mode & 07777;
}

TEST(TempDirTest, CleanUpNeverFollowsALink) {
  TempDir outside;
  const std::string file = outside.file("file");
  const std::string directory = outside.file("directory");
  writeFile(file, "kept");
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(directory.c_str(), 0500), 0);
  ASSERT_EQ(chmod(directory.c_str(), 0500), 0);

  std::string inside;
  {
    std::optional<TempDir> dir(std::in_place);
    inside = dir->path();
    ASSERT_EQ(symlink(file.c_str(), dir->file("to-file").c_str()), 0);
    ASSERT_EQ(symlink(directory.c_str(), dir->file("to-directory").c_str()), 0);
    ASSERT_EQ(mkdir(dir->file("locked").c_str(), 0700), 0);
    writeFile(dir->file("locked/own"), "own");
    ASSERT_EQ(symlink(file.c_str(), dir->file("locked/to-file").c_str()), 0);
    ASSERT_EQ(chmod(dir->file("locked/own").c_str(), 0400), 0);
    ASSERT_EQ(chmod(dir->file("locked").c_str(), 0500), 0);
    dir.reset();
  }
  EXPECT_FALSE(fileExists(inside));
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(modeOf(directory), 0500u);
  EXPECT_EQ(testing_support::readFile(file), "kept");
  ASSERT_EQ(chmod(directory.c_str(), 0700), 0);
}

}  // namespace
