// Opening channels: channel numbers, modes, names and the errors of a
// refused open, on real files.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <string>

#include "files/files_fixture.h"

namespace testing_support {
namespace {

namespace files = runtime::files;

// The number is checked in each operation, close included, although close accepts a number in
// range that is not open.
TEST_F(FilesTest, ChannelNumbersOutsideOneTo255) {
  writeFile("a.txt", "a\r\n");
  std::string line;
  // 0 and 256 are the direct neighbours of the valid range, and 32767 is the largest value an
  // int16_t holds.
  for (int16_t channel : std::initializer_list<int16_t>{0, 256, -1, 32767}) {
    SCOPED_TRACE(channel);
    EXPECT_EQ(errorOf([&] { files::openForReading("a.txt", channel); }), 52);
    EXPECT_EQ(errorOf([&] { files::openForWriting("b.txt", channel); }), 52);
    EXPECT_EQ(errorOf([&] { files::endOfFile(channel); }), 52);
    EXPECT_EQ(errorOf([&] { files::lineInput(channel, line); }), 52);
    EXPECT_EQ(errorOf([&] { files::lineOutput(channel, "x"); }), 52);
    EXPECT_EQ(errorOf([&] { files::close(channel); }), 52);
  }
  // The refused opens for writing must fail before they make a file.
  EXPECT_FALSE(fileExists("b.txt"));
  EXPECT_EQ(errorOf([] { files::openForReading("a.txt", 255); }), 0);
  EXPECT_EQ(errorOf([] { files::openForWriting("b.txt", 1); }), 0);
}

// These numbers are in range, but without an open channel they give the same 52 as numbers outside
// it. Close is not among the calls because it does nothing here.
TEST_F(FilesTest, ChannelsThatAreNotOpen) {
  std::string line;
  EXPECT_EQ(errorOf([] { files::endOfFile(5); }), 52);
  EXPECT_EQ(errorOf([&] { files::lineInput(5, line); }), 52);
  EXPECT_EQ(errorOf([] { files::lineOutput(5, "x"); }), 52);
}

// The codes differ by operation: line input on a channel open for writing gives 62, the same as
// reading past the end, while line output and the end-of-file test on the wrong kind of channel
// give 54.
TEST_F(FilesTest, EachOperationKeepsToItsMode) {
  writeFile("in.txt", "a\r\n");
  files::openForReading("in.txt", 1);
  files::openForWriting("out.txt", 2);
  std::string line;
  EXPECT_EQ(errorOf([] { files::lineOutput(1, "x"); }), 54);
  EXPECT_EQ(errorOf([] { files::endOfFile(2); }), 54);
  EXPECT_EQ(errorOf([&] { files::lineInput(2, line); }), 62);
  files::closeAll();
  EXPECT_EQ(readFile("in.txt"), "a\r\n");
  EXPECT_EQ(readFile("out.txt"), "");
}

TEST_F(FilesTest, OpenChannelCannotBeOpenedAgain) {
  writeFile("a.txt", "a\r\n");
  files::openForReading("a.txt", 1);
  EXPECT_EQ(errorOf([] { files::openForReading("a.txt", 1); }), 55);
  EXPECT_EQ(errorOf([] { files::openForWriting("other.txt", 1); }), 55);
  // The taken channel is noticed before the file is made, so the failed open leaves no empty file
  // behind.
  EXPECT_FALSE(fileExists("other.txt"));
  std::string line;
  files::lineInput(1, line);  // the channel is untouched
  EXPECT_EQ(line, "a");
}

// However the name is spelled, one file is open for writing on one channel
// at most, and not while it is open for reading.
TEST_F(FilesTest, FileOpenForWritingOnlyOnce) {
  std::filesystem::create_directory("sub");
  writeFile("a.txt", "a\r\n");
  // A hard link is a second name for the same file. Its path has nothing in common with "a.txt",
  // so comparing cleaned-up paths would not be enough to find that the file is already open.
  ASSERT_EQ(link("a.txt", "sub/link.txt"), 0);
  files::openForWriting("a.txt", 1);
  const std::string spellings[] = {
      "a.txt", "./a.txt", "sub/../a.txt", "sub\\..\\a.txt", dir.path() + "/a.txt", "sub/link.txt"};
  for (const std::string& name : spellings) {
    SCOPED_TRACE(name);
    EXPECT_EQ(errorOf([&] { files::openForWriting(name, 2); }), 55);
  }
  files::close(1);

  // The close above emptied the file, as it was open for writing and got no output. It needs
  // contents again so that the last check can show that the refused open did not touch them.
  writeFile("a.txt", "a\r\n");
  files::openForReading("a.txt", 1);
  EXPECT_EQ(errorOf([] { files::openForWriting("sub/../a.txt", 2); }), 55);
  EXPECT_EQ(errorOf([] { files::openForReading("./a.txt", 2); }), 0);  // two readers are fine
  EXPECT_EQ(readFile("a.txt"), "a\r\n");
}

TEST_F(FilesTest, NamesWithForbiddenCharacters) {
  // The NUL case gives its length, as the text would otherwise end after the "a". "ab:c" belongs
  // here because two letters stand before the colon; a single letter there is a drive and gives
  // 68.
  const std::string refused[] = {
      "a<b",
      "a>b",
      "a\"b",
      "a+b",
      "a,b",
      "a;b",
      "a=b",
      "a[b",
      "a]b",
      "a|b",
      "ab:c",
      std::string("a\0b", 3),
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one name, split to end the hex escape
      "a\x1f"
      "b",
      "tab\there",
      "",
  };
  for (const std::string& name : refused) {
    SCOPED_TRACE(::testing::PrintToString(name));
    // None of these files exists, so 64 instead of 53 shows that the characters are checked before
    // the file is looked for.
    EXPECT_EQ(errorOf([&] { files::openForReading(name, 1); }), 64);
    EXPECT_EQ(errorOf([&] { files::openForWriting(name, 1); }), 64);
    EXPECT_EQ(errorOf([&] { files::deleteFiles(name); }), 64);
  }
  for (const std::string name : {"a*", "?.txt", "sub/*/x"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(errorOf([&] { files::openForReading(name, 1); }), 64);
    EXPECT_EQ(errorOf([&] { files::openForWriting(name, 1); }), 64);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// The characters are checked in the name the caller gives, not in the
// current directory's path.
TEST_F(FilesTest, CurrentDirectoryMayHoldAnyCharacter) {
  // The directory name holds characters that are refused in a caller's name, such as + and ;,
  // while the open below gives only "ok.txt".
  std::filesystem::create_directory("we+ird;[dir]*");
  std::filesystem::current_path("we+ird;[dir]*");
  files::openForWriting("ok.txt", 1);
  files::lineOutput(1, "fine");
  files::close(1);
  EXPECT_EQ(readFile(dir.path() + "/we+ird;[dir]*/ok.txt"), "fine\r\n");
}

TEST_F(FilesTest, DriveLettersNameNoDevice) {
  // The colon after one letter decides, with or without a separator behind it, and even with
  // nothing behind it.
  for (const std::string name : {"c:quolex.log", "C:\\quolex.log", "z:/x", "q:"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(errorOf([&] { files::openForReading(name, 1); }), 68);
    EXPECT_EQ(errorOf([&] { files::openForWriting(name, 1); }), 68);
    EXPECT_EQ(errorOf([&] { files::deleteFiles(name); }), 68);
  }
}

TEST_F(FilesTest, NameOverThePathLimit) {
  // Each round adds 201 characters, so the loop stops after 21 rounds at 4221, the first length
  // over 4096. The directories do not exist, yet the length is what gets reported: 64, not 76.
  const std::string component(200, 'n');
  std::string name;
  while (name.size() <= 4096) name += component + "/";
  name += "x.txt";
  EXPECT_EQ(errorOf([&] { files::openForReading(name, 1); }), 64);
  EXPECT_EQ(errorOf([&] { files::openForWriting(name, 1); }), 64);
  EXPECT_EQ(errorOf([&] { files::deleteFiles(name); }), 64);
  // One component beyond what the file system takes.
  EXPECT_EQ(errorOf([&] { files::openForWriting(std::string(300, 'n'), 1); }), 64);
}

TEST_F(FilesTest, SeparatorsDotsAndCase) {
  std::filesystem::create_directories("sub/deeper");
  writeFile("sub/deeper/x.txt", "found\r\n");
  // "missing/.." must cancel out in the text of the name, because the system would fail on the
  // directory that is not there. Backslashes separate like slashes, also in an absolute path.
  const std::string found[] = {"sub/deeper/x.txt",
                               "sub\\deeper\\x.txt",
                               "./sub//deeper/./x.txt",
                               "sub/../sub/deeper/../deeper/x.txt",
                               "missing/../sub/deeper/x.txt",
                               dir.path() + "\\sub\\deeper\\x.txt"};
  std::string line;
  for (const std::string& name : found) {
    SCOPED_TRACE(name);
    files::openForReading(name, 1);
    files::lineInput(1, line);
    EXPECT_EQ(line, "found");
    // Without this close the next spelling would meet an open channel and fail with 55.
    files::close(1);
  }
  // Relative names follow the current directory of the moment, so from here on they start in
  // sub/deeper.
  std::filesystem::current_path("sub/deeper");
  files::openForReading("..\\..\\sub\\deeper\\x.txt", 1);
  files::close(1);
  // "/.." is the root, as "/" is.
  EXPECT_EQ(errorOf([&] { files::openForReading("/../.." + dir.path() + "/sub/deeper/x.txt", 1); }),
            0);
  files::close(1);
  EXPECT_EQ(errorOf([] { files::openForReading("X.TXT", 1); }), 53);  // case counts
}

// 53 means that the directory is there but the file is not. 76 means that the path to it fails, be
// it that a directory is missing or that a plain file stands in its place.
TEST_F(FilesTest, MissingFilesAndPaths) {
  writeFile("file.txt", "");
  EXPECT_EQ(errorOf([] { files::openForReading("missing.txt", 1); }), 53);
  EXPECT_EQ(errorOf([] { files::openForReading("nodir/x.txt", 1); }), 76);
  EXPECT_EQ(errorOf([] { files::openForReading("file.txt/x.txt", 1); }), 76);
  EXPECT_EQ(errorOf([] { files::openForWriting("nodir/x.txt", 1); }), 76);
  EXPECT_EQ(errorOf([] { files::openForWriting("file.txt/x.txt", 1); }), 76);
  EXPECT_FALSE(fileExists("nodir"));
}

// No write bit means read-only for everyone, even for a user the system
// would let through.
TEST_F(FilesTest, ReadOnlyFilesAndDirectories) {
  writeFile("ro.txt", "keep\r\n");
  // Mode 0444 has no write bit at all. A superuser could still write to the file, so the open has
  // to look at the mode itself instead of waiting for the system to refuse.
  ASSERT_EQ(chmod("ro.txt", 0444), 0);
  std::filesystem::create_directory("dir");
  EXPECT_EQ(errorOf([] { files::openForWriting("ro.txt", 1); }), 75);
  EXPECT_EQ(readFile("ro.txt"), "keep\r\n");
  // A directory gives 75 for reading as well as for writing, so this error does not depend on the
  // write bits alone.
  EXPECT_EQ(errorOf([] { files::openForWriting("dir", 1); }), 75);
  EXPECT_EQ(errorOf([] { files::openForReading("dir", 1); }), 75);
  EXPECT_EQ(errorOf([] { files::openForReading(".", 1); }), 75);
  // Reading a read-only file is what it is for.
  files::openForReading("ro.txt", 1);
  std::string line;
  files::lineInput(1, line);
  EXPECT_EQ(line, "keep");
}

TEST_F(FilesTest, RecordLength) {
  writeFile("a.txt", "abc\r\n");
  // The last value is the smallest int32_t. It is written as a subtraction because 2147483648 does
  // not fit in an int before the minus sign applies.
  for (int32_t length : {0, -1, -2147483647 - 1}) {
    SCOPED_TRACE(length);
    EXPECT_EQ(errorOf([&] { files::openForReading("a.txt", 1, length); }), 5);
    EXPECT_EQ(errorOf([&] { files::openForWriting("b.txt", 2, length); }), 5);
  }
  EXPECT_FALSE(fileExists("b.txt"));
  // 1 is the smallest length accepted, and the line still arrives whole.
  files::openForReading("a.txt", 1, 1);
  std::string line;
  files::lineInput(1, line);
  EXPECT_EQ(line, "abc");
}

// An error carries the caller's line as its address, and the module that
// was running.
TEST_F(FilesTest, ErrorsNameTheCaller) {
  // Runs the call and gives the offset in the error's address, or -1 if nothing was thrown, which
  // can never equal a line number.
  auto offsetOf = [](auto call) -> int {
    try {
      call();
    } catch (const runtime::RuntimeError& error) {
      // Module names have eight characters here: this one is filled up with two blanks, while
      // CALCDATE needs none.
      EXPECT_EQ(error.module().name, "PRAVEN  ");
      return error.address().offset;
    }
    return -1;
  };
  std::string line;
  // clang-format off
  const int first = __LINE__ + 1;
  // Each call must stay on one line of its own and in this order, as the expected value counts
  // lines from the first one. A line put in between would shift all the later ones.
  EXPECT_EQ(offsetOf([] { files::openForReading("missing.txt", 1); }), first);
  EXPECT_EQ(offsetOf([] { files::openForWriting("a<b", 1); }), first + 1);
  EXPECT_EQ(offsetOf([&] { files::lineInput(9, line); }), first + 2);
  EXPECT_EQ(offsetOf([] { files::lineOutput(9, ""); }), first + 3);
  EXPECT_EQ(offsetOf([] { files::endOfFile(9); }), first + 4);
  EXPECT_EQ(offsetOf([] { files::deleteFiles("missing.txt"); }), first + 5);
  // clang-format on
  runtime::ModuleScope scope(runtime::modules::CALCDATE);
  // While the scope above lives, errors name its module instead. Close with number 0 serves as a
  // call that is sure to fail.
  try {
    files::close(0);
    // Reached only if close did not throw; without it the test would then pass with nothing
    // checked.
    ADD_FAILURE();
  } catch (const runtime::RuntimeError& error) {
    EXPECT_EQ(error.module().name, "CALCDATE");
  }
}

}  // namespace
}  // namespace testing_support
