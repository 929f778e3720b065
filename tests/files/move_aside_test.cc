// Moving a file aside and back, making its replacement, on real files.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "files/files_fixture.h"

namespace testing_support {
namespace {

namespace files = runtime::files;

struct stat statOf(const char* path) {
  struct stat st {};
  EXPECT_EQ(lstat(path, &st), 0) << path;
  return st;
}

TEST_F(FilesTest, MoveAsideRenamesAndKeepsTheFileOpen) {
  writeFile("quolex.log", "log\r\n");
  files::moveAside("quolex.log", "quolex.bak");
  EXPECT_FALSE(fileExists("quolex.log"));
  // The channel reads the file checked before the move, whatever bears
  // the name now.
  ASSERT_EQ(std::rename("quolex.bak", "elsewhere"), 0);
  writeFile("quolex.bak", "an impostor\r\n");
  files::openMovedForReading("quolex.bak", 1);
  std::string line;
  files::lineInput(1, line);
  EXPECT_EQ(line, "log");
}

TEST_F(FilesTest, MoveAsideNeverReplaces) {
  writeFile("quolex.log", "new\r\n");
  writeFile("quolex.bak", "older\r\n");
  EXPECT_EQ(errorOf([] { files::moveAside("quolex.log", "quolex.bak"); }), 58);
  EXPECT_EQ(readFile("quolex.log"), "new\r\n");
  EXPECT_EQ(readFile("quolex.bak"), "older\r\n");
  // Even with nothing to move, a taken name is what the caller must hear of,
  // a dangling link included.
  std::remove("quolex.log");
  std::remove("quolex.bak");
  ASSERT_EQ(symlink("nowhere", "quolex.bak"), 0);
  EXPECT_EQ(errorOf([] { files::moveAside("quolex.log", "quolex.bak"); }), 58);
}

// Whatever is not a regular file the run could replace stays where it is,
// and the open of the moved file says why.
TEST_F(FilesTest, MoveAsideRefusesOddFiles) {
  writeFile("real.log", "real\r\n");
  struct Case {
    const char* what;
    void (*make)();
    int error;
  };
  const Case cases[] = {
      {"missing", [] {}, 53},
      {"directory", [] { ASSERT_EQ(mkdir("quolex.log", 0755), 0); }, 75},
      {"pipe", [] { ASSERT_EQ(mkfifo("quolex.log", 0644), 0); }, 75},
      {"link to a file", [] { ASSERT_EQ(symlink("real.log", "quolex.log"), 0); }, 75},
      {"dangling link", [] { ASSERT_EQ(symlink("nowhere", "quolex.log"), 0); }, 75},
      {"read-only file",
       [] {
         writeFile("quolex.log", "ro\r\n");
         ASSERT_EQ(chmod("quolex.log", 0444), 0);
       },
       75},
      {"socket",
       [] {
         const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::strcpy(address.sun_path, "quolex.log");
         ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         close(fd);
       },
       75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    const bool existed = access("quolex.log", F_OK) == 0 || errno != ENOENT;
    struct stat before {};
    lstat("quolex.log", &before);
    EXPECT_EQ(errorOf([] { files::moveAside("quolex.log", "quolex.bak"); }), 0);
    EXPECT_EQ(errorOf([] { files::openMovedForReading("quolex.bak", 1); }), c.error);
    EXPECT_FALSE(fileExists("quolex.bak"));
    if (existed) {
      struct stat after = statOf("quolex.log");
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mode, before.st_mode);
    }
    std::remove("quolex.log");
    rmdir("quolex.log");
  }
  EXPECT_EQ(readFile("real.log"), "real\r\n");
}

TEST_F(FilesTest, ReplaceFileSettlesTheMove) {
  writeFile("quolex.log", "whole log\r\n");
  files::moveAside("quolex.log", "quolex.bak");
  writeFile("quolex.log", "");
  files::replaceFile("quolex.bak", "quolex.log");
  EXPECT_EQ(readFile("quolex.log"), "whole log\r\n");
  EXPECT_FALSE(fileExists("quolex.bak"));
  EXPECT_EQ(files::undoMoveAside().outcome, files::UndoneMove::kNothing);
  EXPECT_EQ(errorOf([] { files::replaceFile("quolex.bak", "quolex.log"); }), 53);
  EXPECT_EQ(errorOf([] { files::replaceFile("nodir/quolex.bak", "quolex.log"); }), 76);
  EXPECT_EQ(errorOf([] { files::replaceFile("quolex.log", "a|b"); }), 64);
  EXPECT_EQ(readFile("quolex.log"), "whole log\r\n");
}

// A stop puts the moved file back over the file made in its place, and
// leaves alone what it did not make.
TEST_F(FilesTest, UndoMoveAside) {
  writeFile("quolex.log", "whole\r\n");
  files::moveAside("quolex.log", "quolex.bak");
  files::openMovedForReading("quolex.bak", 1);
  files::createForWriting("quolex.log", 2, 1);
  files::lineOutput(2, "part");
  files::closeAll();
  files::UndoneMove undone = files::undoMoveAside();
  EXPECT_EQ(undone.outcome, files::UndoneMove::kPutBack);
  EXPECT_EQ(readFile("quolex.log"), "whole\r\n");
  EXPECT_FALSE(fileExists("quolex.bak"));

  // Moved, but nothing made in its place yet.
  files::moveAside("quolex.log", "quolex.bak");
  EXPECT_EQ(files::undoMoveAside().outcome, files::UndoneMove::kPutBack);
  EXPECT_EQ(readFile("quolex.log"), "whole\r\n");

  // Someone else's file took the old name: both stay as they are.
  files::moveAside("quolex.log", "quolex.bak");
  writeFile("quolex.log", "the mail program's\r\n");
  undone = files::undoMoveAside();
  EXPECT_EQ(undone.outcome, files::UndoneMove::kLeftAside);
  EXPECT_EQ(undone.original, dir.file("quolex.log"));
  EXPECT_EQ(undone.aside, dir.file("quolex.bak"));
  EXPECT_EQ(readFile("quolex.log"), "the mail program's\r\n");
  EXPECT_EQ(readFile("quolex.bak"), "whole\r\n");
}

TEST_F(FilesTest, DeletingTheMovedFileSettlesTheMove) {
  writeFile("quolex.log", "x\r\n");
  files::moveAside("quolex.log", "quolex.bak");
  files::deleteFiles("quolex.bak");
  EXPECT_EQ(files::undoMoveAside().outcome, files::UndoneMove::kNothing);
}

TEST_F(FilesTest, CreateForWritingTakesOwnerAndMode) {
  writeFile("in.txt", "");
  ASSERT_EQ(chmod("in.txt", 0604), 0);
  const bool mayGiveAway = geteuid() == 0;
  if (mayGiveAway) {
    ASSERT_EQ(chown("in.txt", 1234, 5678), 0);
  }
  files::openForReading("in.txt", 1);
  files::createForWriting("out.txt", 2, 1);
  files::lineOutput(2, "still writable");
  files::closeAll();
  struct stat st = statOf("out.txt");
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  if (mayGiveAway) {
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
  }
  EXPECT_EQ(readFile("out.txt"), "still writable\r\n");
}

// The new file is always one the call made: an existing name, a link
// included, is refused, and a link's target is never touched.
TEST_F(FilesTest, CreateForWritingNeverOpensAnExistingName) {
  writeFile("in.txt", "");
  writeFile("victim.txt", "precious");
  files::openForReading("in.txt", 1);
  writeFile("taken.txt", "mine");
  ASSERT_EQ(symlink("victim.txt", "link.txt"), 0);
  ASSERT_EQ(link("victim.txt", "hard.txt"), 0);
  for (const char* name : {"taken.txt", "link.txt", "hard.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(errorOf([&] { files::createForWriting(name, 2, 1); }), 58);
  }
  EXPECT_EQ(readFile("victim.txt"), "precious");
  EXPECT_EQ(readFile("taken.txt"), "mine");
  EXPECT_EQ(errorOf([] { files::createForWriting("out.txt", 2, 3); }), 52);
  EXPECT_EQ(errorOf([] { files::createForWriting("out.txt", 0, 1); }), 52);
}

}  // namespace
}  // namespace testing_support
