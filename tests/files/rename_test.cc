// Moving a file aside, putting one in place of another, and handing on
// permissions, on real files.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "files/files_fixture.h"

namespace testing_support {
namespace {

namespace files = runtime::files;

TEST_F(FilesTest, MoveAsideRenames) {
  writeFile("quolex.log", "log\r\n");
  files::moveAside("quolex.log", "quolex.bak");
  EXPECT_FALSE(fileExists("quolex.log"));
  EXPECT_EQ(readFile("quolex.bak"), "log\r\n");
}

TEST_F(FilesTest, MoveAsideNeverReplaces) {
  writeFile("quolex.log", "new\r\n");
  writeFile("quolex.bak", "older\r\n");
  // The refusal must leave both files as they were, so the taken name has to be noticed before or
  // by the rename itself.
  EXPECT_EQ(errorOf([] { files::moveAside("quolex.log", "quolex.bak"); }), 58);
  EXPECT_EQ(readFile("quolex.log"), "new\r\n");
  EXPECT_EQ(readFile("quolex.bak"), "older\r\n");
  // Even with nothing to move, a taken name is what the caller must hear of.
  std::remove("quolex.log");
  EXPECT_EQ(errorOf([] { files::moveAside("quolex.log", "quolex.bak"); }), 58);
}

// An absent source, a forbidden character and drive letters give 53, 64 and 68 when opened, but 0
// here. A caller can't conclude from a quiet return that the file was moved.
TEST_F(FilesTest, MoveAsideFailuresGoUnnoticed) {
  EXPECT_EQ(errorOf([] { files::moveAside("quolex.log", "quolex.bak"); }), 0);
  EXPECT_EQ(errorOf([] { files::moveAside("a<b", "quolex.bak"); }), 0);
  EXPECT_EQ(errorOf([] { files::moveAside("c:x", "d:y"); }), 0);
  EXPECT_FALSE(fileExists("quolex.bak"));
}

TEST_F(FilesTest, ReplaceFile) {
  writeFile("quolex.bak", "whole log\r\n");
  // The target already exists, so this shows real replacement, which moveAside refuses with 58.
  writeFile("quolex.log", "");
  files::replaceFile("quolex.bak", "quolex.log");
  EXPECT_EQ(readFile("quolex.log"), "whole log\r\n");
  EXPECT_FALSE(fileExists("quolex.bak"));
  // The first call used up quolex.bak, so the same call now finds no source. Unlike moveAside,
  // failures are reported, and the last check shows that none of the three touched the target.
  EXPECT_EQ(errorOf([] { files::replaceFile("quolex.bak", "quolex.log"); }), 53);
  EXPECT_EQ(errorOf([] { files::replaceFile("nodir/quolex.bak", "quolex.log"); }), 76);
  EXPECT_EQ(errorOf([] { files::replaceFile("quolex.log", "a|b"); }), 64);
  EXPECT_EQ(readFile("quolex.log"), "whole log\r\n");
}

TEST_F(FilesTest, CopyPermissions) {
  writeFile("in.txt", "");
  // 0604 is a mode that a usual umask wouldn't give a new file, so finding it on out.txt shows
  // that it was copied.
  ASSERT_EQ(chmod("in.txt", 0604), 0);
  // Giving a file to another owner normally takes root, so owner and group are only checked then.
  const bool mayGiveAway = geteuid() == 0;
  if (mayGiveAway) {
    ASSERT_EQ(chown("in.txt", 1234, 5678), 0);
  }
  files::openForReading("in.txt", 1);
  files::openForWriting("out.txt", 2);
  files::copyPermissions(1, 2);
  // The channel was opened before the permissions changed and must go on accepting lines
  // afterwards.
  files::lineOutput(2, "still writable");
  files::closeAll();
  struct stat st {};
  ASSERT_EQ(stat("out.txt", &st), 0);
  // The mask drops the file type bits from st_mode and keeps the permission bits, set-id and
  // sticky included.
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  if (mayGiveAway) {
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
  }
  EXPECT_EQ(readFile("out.txt"), "still writable\r\n");
}

TEST_F(FilesTest, CopyPermissionsNeedsOpenChannels) {
  files::openForWriting("out.txt", 2);
  // Channel 2 is the only one open, so the calls fail in turn on the source, on the target and on
  // a source number out of range.
  EXPECT_EQ(errorOf([] { files::copyPermissions(1, 2); }), 52);
  EXPECT_EQ(errorOf([] { files::copyPermissions(2, 3); }), 52);
  EXPECT_EQ(errorOf([] { files::copyPermissions(0, 2); }), 52);
}

}  // namespace
}  // namespace testing_support
