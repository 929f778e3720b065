// Line input and the end-of-file test on real files: which bytes make a
// line, wherever the buffer boundaries fall.
#include <random>
#include <string>
#include <vector>

#include "files/files_fixture.h"

namespace testing_support {
namespace {

namespace files = runtime::files;
using Lines = std::vector<std::string>;

// Record lengths that put buffer boundaries everywhere: after every byte,
// inside CR LF and LF CR pairs, inside long lines, and the default.
const int32_t kRecordLengths[] = {1, 2, 7, 512, files::kDefaultRecordLength};

struct LineCase {
  const char* what;
  std::string bytes;
  // An empty list means no line at all, while one empty string means a line was read and held
  // nothing, as for a file of a single NUL.
  Lines lines;
};

// The literals with a 26 are split because a hex escape takes every hex digit that follows: \x1aC
// in one piece would not be 26 and then C.
const LineCase kLineCases[] = {
    {"13 alone ends a line", "A\rB\r\n", {"A", "B"}},
    {"13 10 ends a line", "A\r\nB\r\n", {"A", "B"}},
    {"10 alone stays in the line", "A\nB\n", {"A\nB\n"}},
    {"10 13 stays in the line", "A\n\rB\r\n", {"A\n\rB"}},
    {"13 after several 10s stays", "A\n\n\rB\r\n", {"A\n\n\rB"}},
    {"a second 13 after 10 13 ends the line", "A\n\r\rB\r\n", {"A\n\r", "B"}},
    {"10 13 at the end of the file", "x\n\r", {"x\n\r"}},
    {"0 is dropped", std::string("A\0B\r\n", 5), {"AB"}},
    {"0 between 10 and 13 is dropped", std::string("A\n\0\rB\r\n", 7), {"A\n\rB"}},
    {"0 after 13 is not a line feed", std::string("A\r\0\nB", 5), {"A", "\nB"}},
    {"only a 0", std::string("\0", 1), {""}},
    {"26 ends the file",
     "A\r\n\x1a"
     "C\r\n",
     {"A"}},
    {"26 ends the last line",
     "A\x1a"
     "C",
     {"A"}},
    {"26 right after 13",
     "A\r\x1a"
     "C",
     {"A"}},
    {"a last line without line end", "A\r\nB", {"A", "B"}},
    {"empty lines", "\r\n\r\n", {"", ""}},
    {"13 alone at the end", "\r", {""}},
    {"13 then 13 10", "\r\r\n", {"", ""}},
    {"a lone 13 after a line", "A\r\n\r", {"A", ""}},
    {"10 alone", "\n", {"\n"}},
    {"bytes above 127 unchanged", "\xff\x80\t\x1b\r\n", {"\xff\x80\t\x1b"}},
    {"an empty file", "", {}},
    {"26 as the first byte",
     "\x1a"
     "abc\r\n",
     {}},
};

TEST_F(FilesTest, LineRules) {
  for (const LineCase& c : kLineCases) {
    for (int32_t recordLength : kRecordLengths) {
      SCOPED_TRACE(std::string(c.what) + ", record length " + std::to_string(recordLength));
      EXPECT_EQ(linesOf(c.bytes, recordLength), c.lines);
    }
  }
}

TEST_F(FilesTest, LongLinesAreDeliveredWhole) {
  for (size_t length : {254u, 255u, 256u, 600u, 32766u}) {
    const std::string line(length, 'x');
    for (int32_t recordLength : kRecordLengths) {
      if (recordLength == 1 && length > 600) continue;  // one read per byte: slow, nothing new
      SCOPED_TRACE(std::to_string(length) + " characters, record length " +
                   std::to_string(recordLength));
      // NOLINTNEXTLINE(performance-inefficient-string-concatenation): a case's input, as written
      EXPECT_EQ(linesOf("ab\r\n" + line + "\r\n" + line + "\r" + line, recordLength),
                (Lines{"ab", line, line, line}));
    }
  }
}

TEST_F(FilesTest, LongestLineIs32766Characters) {
  const std::string longest(32766, 'y');
  for (int32_t recordLength : {7, 512, files::kDefaultRecordLength}) {
    SCOPED_TRACE(recordLength);
    // Dropped NULs do not count, and neither does the line end.
    // NOLINTNEXTLINE(performance-inefficient-string-concatenation): a case's input, as written
    EXPECT_EQ(linesOf(longest + std::string("\0\r\n", 3) + longest, recordLength),
              (Lines{longest, longest}));

    // The first and last are over by one character. In the middle one the 10 keeps the 13 after it
    // from ending the line, so all three bytes count and it reaches 32769.
    for (const std::string& tooLong : {longest + "y\r\n", longest + "\n\r\n", longest + "y"}) {
      writeFile(dir.file("long.txt"), "first\r\n" + tooLong);
      files::openForReading("long.txt", 2, recordLength);
      std::string line;
      files::lineInput(2, line);
      EXPECT_EQ(errorOf([&] { files::lineInput(2, line); }), 5);
      files::close(2);
    }
  }
}

TEST_F(FilesTest, EndOfFileTestConsumesNothing) {
  writeFile("in.txt", "A\r\nB");
  // With records of 1 byte, a test that took a byte and lost it would show in the next line read.
  files::openForReading("in.txt", 3, 1);
  std::string line;
  EXPECT_EQ(files::endOfFile(3), 0);
  EXPECT_EQ(files::endOfFile(3), 0);
  files::lineInput(3, line);
  EXPECT_EQ(line, "A");
  EXPECT_EQ(files::endOfFile(3), 0);
  files::lineInput(3, line);
  EXPECT_EQ(line, "B");
  EXPECT_EQ(files::endOfFile(3), -1);
  EXPECT_EQ(files::endOfFile(3), -1);
}

TEST_F(FilesTest, InputPastTheEnd) {
  const std::string ends[] = {"", "A\r\n",
                              "A\r\n\x1a"
                              "C\r\n",
                              "\x1a"};
  for (const std::string& bytes : ends) {
    SCOPED_TRACE(bytes);
    writeFile("in.txt", bytes);
    files::openForReading("in.txt", 4);
    std::string line;
    while (files::endOfFile(4) == 0) files::lineInput(4, line);
    // A failing read must leave the caller's string alone, so a known value is put in to be found
    // again below.
    line = "kept";
    EXPECT_EQ(errorOf([&] { files::lineInput(4, line); }), 62);
    EXPECT_EQ(errorOf([&] { files::lineInput(4, line); }), 62);  // the end stays the end
    EXPECT_EQ(line, "kept");
    EXPECT_EQ(files::endOfFile(4), -1);
    files::close(4);
  }
}

// Line input byte by byte, as the rules read, to check the block-wise
// reading against on arbitrary bytes.
Lines referenceLines(const std::string& bytes) {
  Lines lines;
  size_t i = 0;
  // A 26 is seen but not stepped over, so once it is reached both loops stop and nothing behind it
  // is read.
  auto atEnd = [&] { return i >= bytes.size() || bytes[i] == 26; };
  // A line begins only if a byte is left, so a final CR LF adds no empty line: A CR LF gives one
  // line, not two.
  while (!atEnd()) {
    std::string line;
    bool afterLineFeed = false;
    while (!atEnd()) {
      char c = bytes[i++];
      // The skip leaves afterLineFeed as it is: in 10 0 13 the 13 still counts as following the 10
      // and is kept.
      if (c == 0) continue;
      if (c == 13 && !afterLineFeed) {
        // Only a 10 directly behind the 13 belongs to the line end. In 13 0 10 the 0 stands
        // between, so the 10 goes into the next line.
        if (!atEnd() && bytes[i] == 10) ++i;
        break;
      }
      line += c;
      // A kept 13 clears the flag, so in 10 13 13 the second 13 ends the line.
      afterLineFeed = c == 10;
    }
    lines.push_back(line);
  }
  return lines;
}

TEST_F(FilesTest, ArbitraryBytesReadAsTheRulesSay) {
  std::mt19937 random(20240517);
  // Mostly the bytes that matter, so that they meet each other often.
  const char alphabet[] = {'a', 'b', 0, 10, 13, 13, 10, 26};
  for (int round = 0; round < 300; ++round) {
    std::string bytes(random() % 200, '\0');
    // Taking the index modulo 7 leaves out the last entry, 26, so even rounds run to the end of
    // the bytes; odd rounds can stop early at a 26.
    for (char& c : bytes) c = alphabet[random() % (round % 2 ? 8 : 7)];
    const int32_t recordLength = static_cast<int32_t>(1 + random() % 40);
    SCOPED_TRACE(::testing::PrintToString(bytes) + ", record length " +
                 std::to_string(recordLength));
    ASSERT_EQ(linesOf(bytes, recordLength), referenceLines(bytes));
  }
}

}  // namespace
}  // namespace testing_support
