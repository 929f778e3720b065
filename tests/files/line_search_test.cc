// Skipping to the next line that holds a text must deliver exactly the lines
// that a loop of line input and a substring search would keep, and fail
// where that loop fails.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "files/files_fixture.h"

namespace testing_support {
namespace {

using runtime::files::endOfFile;
using runtime::files::lineInput;
using runtime::files::openForReading;
using runtime::files::skipToLineContaining;

const std::string kText = "Started ";

struct Found {
  std::vector<std::string> lines;
  int error = 0;
};

// Lines of CR LF with the text now and then, and rarely a byte that the
// shortcut must leave to the line rules: NULs (one inside the text), lone
// CRs and LFs, a 26, lines near and over the longest.
std::string markedLog(uint32_t seed, size_t size) {
  std::mt19937 random(seed);
  using namespace std::string_literals;
  const std::string odd[] = {"\n"s,
                             "\r"s,
                             "\0"s,
                             "Sta\0rted "s,
                             "\n\r"s,
                             "\x1a"s,
                             std::string(32767, 'L'),
                             std::string(32766, 'L')};
  std::string bytes;
  while (bytes.size() < size) {
    std::string line(random() % 90, static_cast<char>('a' + random() % 26));
    if (random() % 20 == 0) line.insert(random() % (line.size() + 1), kText);
    if (random() % 2000 == 0) line.insert(random() % (line.size() + 1), odd[random() % 8]);
    bytes += line + "\r\n";
  }
  return bytes;
}

class LineSearchTest : public FilesTest {
 protected:
  Found byLoop() {
    Found found;
    found.error = errorOf([&] {
      openForReading("in.txt", 1);
      std::string line;
      while (endOfFile(1) == 0) {
        lineInput(1, line);
        if (line.find(kText) != std::string::npos) found.lines.push_back(line);
      }
    });
    closeAllChannels();
    return found;
  }

  Found bySkipping() {
    Found found;
    found.error = errorOf([&] {
      openForReading("in.txt", 1);
      std::string line;
      while (skipToLineContaining(1, kText, line)) found.lines.push_back(line);
    });
    closeAllChannels();
    return found;
  }

  static void closeAllChannels() {
    while (errorOf([] { runtime::files::closeAll(); }) != 0) {
    }
  }
};

TEST_F(LineSearchTest, AgreesWithTheLineLoop) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    writeFile(dir.file("in.txt"), markedLog(seed, 20000 + seed * 15000));
    const Found loop = byLoop();
    const Found skipped = bySkipping();
    EXPECT_EQ(skipped.error, loop.error);
    EXPECT_TRUE(skipped.lines == loop.lines);
  }
}

TEST_F(LineSearchTest, EndsAndOddLinesAtTheEdges) {
  using namespace std::string_literals;
  const std::string cases[] = {
      ""s,
      "Started "s,
      "x Started \r\n"s,
      "a\r\nb\r\nStarted 1\r\nStarted 2\r"s,
      "Sta\0rted \r\n"s,
      "\nStarted \r\n"s,
      "a\r\n\x1aStarted \r\n"s,
      std::string(65534, 'x') + "\r\nStarted at the edge\r\n"s,
      std::string(65535, 'x') + "\r\nStarted at the edge\r\n"s,
      std::string(40000, 'x') + "Started \r\n"s,
      // Near misses of the text, which only its first and last bytes match.
      "started 1\r\nStartex \r\nStartedStarted\r\nStart ed \r\nS      \r\nStarted 2\r\n"s,
      // Lines that are not plain CR LF lines before and in the marked one.
      "a\r\n\r\n\r\nb\rc\nd\r\n\nStarted 1\r\n"s,
      "a\r\n\n\rStarted 1\r\n"s,
      "a\r\n\r\n\nStarted 1\r\n"s,
      "Started 1\n\rStarted 2\r\n"s,
      "x\r\nStarted \0 1\r\nStarted 2\x1a"s,
      "x\r\nStarted 1\r"s,
      "x\r\nStarted 1\r\x1a"s,
      "x\r\nStarted 1\r\0Started 2\r\n"s,
      // Lines near the longest that line input takes, with and without a 13
      // in every half of it.
      std::string(32766, 'L') + "\r\nStarted \r\n"s,
      std::string(32767, 'L') + "\r\nStarted \r\n"s,
      std::string(16383, 'L') + "\r\n"s + std::string(20000, 'L') + "\r\nStarted \r\n"s,
      "a\r\n"s + std::string(32766, 'L') + "Started \r\n"s,
      "a\r\n"s + std::string(32766, 'L') + "\rStarted \r\n"s,
  };
  for (const std::string& input : cases) {
    SCOPED_TRACE(testing::PrintToString(input.substr(0, 40)));
    writeFile(dir.file("in.txt"), input);
    const Found loop = byLoop();
    const Found skipped = bySkipping();
    EXPECT_EQ(skipped.error, loop.error);
    EXPECT_TRUE(skipped.lines == loop.lines);
  }
}

TEST_F(LineSearchTest, LinesAfterTheFoundOneAreLeftToRead) {
  writeFile(dir.file("in.txt"), "a\r\nStarted x\r\nnext\r\n");
  openForReading("in.txt", 1);
  std::string line;
  ASSERT_TRUE(skipToLineContaining(1, kText, line));
  EXPECT_EQ(line, "Started x");
  lineInput(1, line);
  EXPECT_EQ(line, "next");
  EXPECT_FALSE(skipToLineContaining(1, kText, line));
  EXPECT_EQ(endOfFile(1), -1);
}

TEST_F(LineSearchTest, ChannelMustBeOpenForReading) {
  std::string line;
  EXPECT_EQ(errorOf([&] { skipToLineContaining(1, kText, line); }), 52);
  runtime::files::openForWriting("out.txt", 2);
  EXPECT_EQ(errorOf([&] { skipToLineContaining(2, kText, line); }), 62);
}

}  // namespace
}  // namespace testing_support
