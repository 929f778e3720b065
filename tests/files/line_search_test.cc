// Skipping to the next line that holds a text must deliver exactly the lines
// that a loop of line input and a substring search would keep, and fail
// where that loop fails.
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "files/files_fixture.h"
#include "runtime/files/lines/parallel_search.h"

namespace testing_support {
namespace {

using runtime::files::endOfFile;
using runtime::files::LineFilter;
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

LineFilter everyMarkedLine() {
  LineFilter filter;
  filter.text = kText;
  return filter;
}

// The pass's filter: a date field of 8 whose third and sixth bytes are
// any, and every field shorter than 6.
LineFilter datedLines() {
  return {.text = kText,
          .field = "03-15-24",
          .fieldLength = 8,
          .alwaysBelow = 6,
          .anyAt = 1u << 2 | 1u << 5};
}

class LineSearchTest : public FilesTest {
 protected:
  Found byLoop(const LineFilter& filter = everyMarkedLine()) {
    Found found;
    found.error = errorOf([&] {
      openForReading("in.txt", 1);
      std::string line;
      while (endOfFile(1) == 0) {
        lineInput(1, line);
        const size_t at = line.find(kText);
        if (at != std::string::npos &&
            filter.handsOut(std::string_view(line).substr(at + kText.size()))) {
          found.lines.push_back(line);
        }
      }
    });
    closeAllChannels();
    return found;
  }

  // By the skip, on one thread and then spread over several in small
  // pieces; the two must agree.
  Found bySkipping(const LineFilter& filter = everyMarkedLine()) {
    Found alone = bySkippingOnce(filter);
    runtime::files::detail::ParallelSearchSettings& settings =
        runtime::files::detail::parallelSearchSettings();
    const runtime::files::detail::ParallelSearchSettings saved = settings;
    settings = {.above = 0, .after = 0, .piece = 16383, .threads = 4};
    const Found spread = bySkippingOnce(filter);
    settings = saved;
    EXPECT_EQ(spread.error, alone.error);
    EXPECT_TRUE(spread.lines == alone.lines) << "on several threads";
    return alone;
  }

  Found bySkippingOnce(const LineFilter& filter) {
    Found found;
    found.error = errorOf([&] {
      openForReading("in.txt", 1);
      std::string line;
      while (skipToLineContaining(1, filter, line)) found.lines.push_back(line);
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

// Marked lines with dates that match, nearly match, or are cut short, in
// plain lines and beside bytes that send the search to the line rules.
TEST_F(LineSearchTest, FilteredByTheFieldAfterTheText) {
  using namespace std::string_literals;
  const std::string fields[] = {"03/15/24",
                                "03.15.24 x",
                                "03-15-2",
                                "03/15/",
                                "03/1",
                                "03/15/25",
                                "04/15/24",
                                "",
                                "03/15/24\n",
                                "0\0"
                                "3/15/24"s,
                                "03/15/2\0"
                                "4"s,
                                "03/15/24\x1a"s,
                                "0"};
  std::mt19937 random(5);
  for (uint32_t seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE(seed);
    std::string bytes;
    while (bytes.size() < 20000 + seed * 9000) {
      std::string line(random() % 60, 'a');
      if (random() % 3 == 0) {
        line += kText + fields[random() % std::size(fields)];
        if (random() % 4 == 0) line += kText + fields[random() % 2];  // a second one counts not
      }
      bytes += line + (random() % 50 == 0 ? "\r" : "\r\n");
    }
    writeFile(dir.file("in.txt"), bytes);
    const Found loop = byLoop(datedLines());
    const Found skipped = bySkipping(datedLines());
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
  EXPECT_EQ(errorOf([&] { (void)skipToLineContaining(1, kText, line); }), 52);
  runtime::files::openForWriting("out.txt", 2);
  EXPECT_EQ(errorOf([&] { (void)skipToLineContaining(2, kText, line); }), 62);
}

}  // namespace
}  // namespace testing_support
