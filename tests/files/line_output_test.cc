// Line output and close on real files: the bytes that reach the file, and
// when the old contents of a rewritten file go.
#include <initializer_list>
#include <string>
#include <vector>

#include "files/files_fixture.h"

namespace testing_support {
namespace {

namespace files = runtime::files;

// Whatever ended a line in the input, it goes back out with CR LF. "A\nB\n" is a single line,
// since 10 stays in the text, and so becomes "A\nB\n\r\n".
TEST_F(FilesTest, LinesAreCopiedBackWithCarriageReturnLineFeed) {
  struct Copy {
    std::string in;
    std::string out;
  };
  const Copy copies[] = {
      {"A\rB\r\n", "A\r\nB\r\n"},
      {"A\nB\n", "A\nB\n\r\n"},
      {"A\n\rB\r\n", "A\n\rB\r\n"},
      {std::string("A\0B\r\n", 5), "AB\r\n"},
      {"last line", "last line\r\n"},
      {"A\r\n\x1a"
       "C\r\n",
       "A\r\n"},
      {"\r\n\r\n", "\r\n\r\n"},
  };
  for (const Copy& copy : copies) {
    // Lengths 1 and 3 make the buffers end inside lines and inside CR LF pairs.
    for (int32_t recordLength : {1, 3, 512, files::kDefaultRecordLength}) {
      SCOPED_TRACE(::testing::PrintToString(copy.in) + " " + std::to_string(recordLength));
      writeFile("in.txt", copy.in);
      files::openForReading("in.txt", 1, recordLength);
      files::openForWriting("out.txt", 2, recordLength);
      std::string line;
      while (files::endOfFile(1) == 0) {
        files::lineInput(1, line);
        files::lineOutput(2, line);
      }
      // Closing comes before the check because bytes may still wait in the output buffer. It also
      // frees numbers 1 and 2, or the opens of the next round would fail with 55.
      files::closeAll();
      EXPECT_EQ(readFile("out.txt"), copy.out);
    }
  }
}

TEST_F(FilesTest, OutputIsNotTranslated) {
  files::openForWriting("out.txt", 7);
  // The length is given because the text holds a NUL. With its CR LF and that of the empty line,
  // the file has 5 + 2 + 2 = 9 bytes.
  files::lineOutput(7, std::string("\r\n\x1a\0\xff", 5));
  files::lineOutput(7, "");
  files::close(7);
  EXPECT_EQ(readFile("out.txt"), std::string("\r\n\x1a\0\xff\r\n\r\n", 9));
}

// Lines longer than the buffer, and line ends split by its boundary.
TEST_F(FilesTest, OutputAcrossBufferBoundaries) {
  std::string expected;
  files::openForWriting("out.txt", 1, 7);
  // The empty line takes 2 bytes and the next one 4 + 2, so the boundary after 7 bytes falls
  // between the CR and the LF of the second line.
  for (size_t length : {0u, 4u, 5u, 6u, 7u, 13u, 600u, 32766u}) {
    const std::string text(length, 'z');
    files::lineOutput(1, text);
    expected += text + "\r\n";
  }
  files::close(1);
  EXPECT_EQ(readFile("out.txt"), expected);
}

// The bytes waiting in the buffer reach the file at the close, not before.
TEST_F(FilesTest, BufferIsWrittenOutWhenFullAndAtClose) {
  files::openForWriting("out.txt", 1, 8);
  files::lineOutput(1, "abc");  // 5 bytes waiting
  EXPECT_EQ(readFile("out.txt"), "");
  files::lineOutput(1, "d");  // 8: written out
  EXPECT_EQ(readFile("out.txt"), "abc\r\nd\r\n");
  files::lineOutput(1, "e");
  EXPECT_EQ(readFile("out.txt"), "abc\r\nd\r\n");
  files::close(1);
  EXPECT_EQ(readFile("out.txt"), "abc\r\nd\r\ne\r\n");
}

TEST_F(FilesTest, RewrittenFileLosesItsOldContentsAtTheFirstWriteOutNotAtOpen) {
  // Longer than all that is written below, so a missing cut would leave its tail behind the new
  // lines.
  const std::string old = "old contents that are longer than the new ones\r\n";
  writeFile("out.txt", old);
  files::openForWriting("out.txt", 1, 8);
  EXPECT_EQ(readFile("out.txt"), old);
  files::lineOutput(1, "new");
  EXPECT_EQ(readFile("out.txt"), old);
  files::lineOutput(1, "x");  // the first write-out cuts, then writes
  EXPECT_EQ(readFile("out.txt"), "new\r\nx\r\n");
  files::lineOutput(1, "yz");
  // The last 4 bytes must land after the earlier 8: a second cut here would lose them.
  files::close(1);
  EXPECT_EQ(readFile("out.txt"), "new\r\nx\r\nyz\r\n");
}

// No write-out comes before the close here, so the close itself has to cut the old contents.
TEST_F(FilesTest, RewrittenFileClosedWithoutOutputIsEmpty) {
  writeFile("out.txt", "old\r\n");
  files::openForWriting("out.txt", 1);
  files::close(1);
  EXPECT_EQ(readFile("out.txt"), "");

  files::openForWriting("new.txt", 1);
  EXPECT_TRUE(fileExists("new.txt"));
  files::close(1);
  EXPECT_EQ(readFile("new.txt"), "");
}

TEST_F(FilesTest, CloseFreesTheChannelNumber) {
  files::openForWriting("a.txt", 1);
  files::lineOutput(1, "a");
  files::close(1);
  // This open would fail with 55 if the close had left number 1 taken.
  files::openForReading("a.txt", 1);
  std::string line;
  files::lineInput(1, line);
  EXPECT_EQ(line, "a");
  files::close(1);
  EXPECT_EQ(errorOf([] { files::endOfFile(1); }), 52);
}

// A number in range with nothing open on it is no error for close, unlike 0 or 256, which give 52.
TEST_F(FilesTest, ClosingWhatIsNotOpenDoesNothing) {
  EXPECT_EQ(errorOf([] { files::close(1); }), 0);
  EXPECT_EQ(errorOf([] { files::close(255); }), 0);
  EXPECT_EQ(errorOf([] { files::closeAll(); }), 0);
}

TEST_F(FilesTest, CloseAllReachesEveryChannel) {
  files::openForWriting("a.txt", 1);
  files::openForWriting("b.txt", 255);
  files::openForWriting("c.txt", 17);
  files::lineOutput(1, "a");
  files::lineOutput(255, "b");
  files::lineOutput(17, "c");
  files::closeAll();
  EXPECT_EQ(readFile("a.txt"), "a\r\n");
  EXPECT_EQ(readFile("b.txt"), "b\r\n");
  EXPECT_EQ(readFile("c.txt"), "c\r\n");
  // Error 52 shows that the channels are really closed, not just written out.
  for (int16_t channel : std::initializer_list<int16_t>{1, 17, 255}) {
    EXPECT_EQ(errorOf([&] { files::lineOutput(channel, "x"); }), 52);
  }
}

}  // namespace
}  // namespace testing_support
