// The bulk copy of a channel's remaining lines must write exactly what a
// loop of the end-of-file test, line input and line output writes, and
// fail where that loop fails with the same lines already written.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "files/files_fixture.h"
#include "runtime/files/lines/parallel_search.h"
#include "support/test_platform.h"

namespace testing_support {
namespace {

using runtime::files::closeAll;
using runtime::files::copyLines;
using runtime::files::endOfFile;
using runtime::files::lineInput;
using runtime::files::lineOutput;
using runtime::files::openForReading;
using runtime::files::openForWriting;

struct Copied {
  std::string bytes;
  int error = 0;
};

class CopyLinesTest : public FilesTest {
 protected:
  // Copies in.txt to `name`: the first `firstLines` lines one by one, then
  // the rest in bulk or one by one.
  Copied copy(const std::string& name, bool bulk, int firstLines = 0) {
    Copied result;
    result.error = errorOf([&] {
      openForReading("in.txt", 1);
      openForWriting(name, 2);
      std::string line;
      for (int i = 0; i < firstLines && endOfFile(1) == 0; ++i) {
        lineInput(1, line);
        lineOutput(2, line);
      }
      if (bulk) {
        copyLines(1, 2);
      } else {
        while (endOfFile(1) == 0) {
          lineInput(1, line);
          lineOutput(2, line);
        }
      }
      closeAll();
    });
    while (errorOf([] { closeAll(); }) != 0) {
    }
    result.bytes = readFile(dir.file(name));
    return result;
  }

  void expectSameAsLoop(const std::string& input, int firstLines = 0) {
    writeFile(dir.file("in.txt"), input);
    const Copied loop = copy("loop.txt", false, firstLines);
    const Copied bulk = copy("bulk.txt", true, firstLines);
    EXPECT_EQ(bulk.error, loop.error);
    ASSERT_EQ(bulk.bytes.size(), loop.bytes.size());
    EXPECT_TRUE(bulk.bytes == loop.bytes);
  }
};

// Bytes that exercise every line rule, in runs long enough for lines to
// straddle the 64 KiB blocks.
std::string randomLog(uint32_t seed, size_t size) {
  std::mt19937 random(seed);
  const std::string specials("\r\n\r\n\r\n\r\r\n\n\0\x1a", 12);
  std::string bytes;
  while (bytes.size() < size) {
    const uint32_t pick = random() % 100;
    if (pick < 80) {
      bytes.append(random() % 120, static_cast<char>('A' + random() % 26));
    } else if (pick < 99) {
      bytes += specials[random() % (specials.size() - 1)];  // no 26 here
    } else if (random() % 20 == 0) {
      bytes += '\x1a';
    } else {
      bytes.append(random() % 40000, 'L');  // sometimes over the longest line
    }
  }
  return bytes;
}

TEST_F(CopyLinesTest, AgreesWithTheLineLoopOnArbitraryBytes) {
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(seed);
    expectSameAsLoop(randomLog(seed, 1000 + seed * 5000), static_cast<int>(seed % 4));
  }
}

// A log of CR LF lines with a rare odd byte: most blocks are copied as
// they stand, the odd ones by the exact rules.
std::string mostlyCleanLog(uint32_t seed, size_t size) {
  std::mt19937 random(seed);
  using namespace std::string_literals;
  const std::string odd[] = {"\n"s,
                             "\r"s,
                             "\0"s,
                             "\n\r"s,
                             "\r\r\n"s,
                             std::string(32767, 'L'),
                             std::string(32766, 'L'),
                             std::string(20000, 'M')};
  std::string bytes;
  while (bytes.size() < size) {
    bytes.append(random() % 100, static_cast<char>('a' + random() % 26));
    if (random() % 500 == 0) bytes += odd[random() % 8];
    bytes += "\r\n";
  }
  if (seed % 3 == 0) bytes += "\x1a tail";
  return bytes;
}

TEST_F(CopyLinesTest, AgreesWithTheLineLoopOnMostlyCleanLogs) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    expectSameAsLoop(mostlyCleanLog(seed, 50000 + seed * 20000), static_cast<int>(seed % 3));
  }
}

TEST_F(CopyLinesTest, EndsOfFileAndLineEndsAtTheEdges) {
  using namespace std::string_literals;
  const std::string cases[] = {
      ""s,        "A"s,          "A\r"s,       "A\r\n"s,   "A\r\n\0"s,   "A\r\0"s,
      "\0"s,      "\x1a"s,       "\0\x1a"s,    "A\r\x1a"s, "A\n"s,       "A\n\r"s,
      "A\n\r\r"s, "A\n\0\rB\r"s, "A\r\r\n\n"s, "\r\r\r"s,  "A\x1a\r\n"s, "\n\n\r\n"s,
  };
  for (const std::string& input : cases) {
    SCOPED_TRACE(testing::PrintToString(input));
    expectSameAsLoop(input);
    expectSameAsLoop(input, 1);
  }
}

TEST_F(CopyLinesTest, LineEndsOnEveryBlockEdge) {
  // A line-ending CR, its LF, a NUL and a lone LF each placed right at the
  // end of a 64 KiB block and just after it.
  for (size_t shift = 0; shift < 4; ++shift) {
    for (const char* tail : {"\r\nB\r\n", "\rB\r\n", "\n\rB\r\n", "\0\0B\r\n"}) {
      std::string input(65536 - 2 + shift, 'x');
      input.append(tail, 5);
      input += std::string(70000, 'y') + "\r\n";
      expectSameAsLoop(input);
    }
  }
}

// Plain lines that stand in the buffer as in the file may be copied by the
// system from the file; a line whose NULs were just dropped no longer
// does. Where that line is ended in the same step (a Ctrl-Z right after
// it, or its being too long), the lines and it go out together: never as
// the file's bytes.
TEST_F(CopyLinesTest, ALineWhoseNulsWereDroppedIsNeverCopiedFromTheFile) {
  using namespace std::string_literals;
  std::string lines;
  for (int i = 0; lines.size() < 300000; ++i)
    lines += "line " + std::to_string(i) + " of the log\r\n";
  const std::string ends[] = {
      "last \0\0\0\0 line\x1atail"s,
      "\0last line\x1a"s,
      "last" + std::string(5000, '\0') + "line\x1a\r\n"s,
      "\0"s + std::string(32767, 'L') + "\r\n",
  };
  for (const std::string& end : ends) {
    SCOPED_TRACE(testing::PrintToString(end.substr(0, 20)));
    expectSameAsLoop(lines + end);
    expectSameAsLoop(lines + end, 1);
  }
}

TEST_F(CopyLinesTest, OverlongLineStopsAfterTheLinesBeforeIt) {
  // The long lines begin past the first 64 KiB block.
  const std::string before = "first\r\n" + std::string(30000, 'a') + "\r\n" +
                             std::string(30000, 'a') + "\r\n" + std::string(30000, 'a') + "\r\n";
  writeFile(dir.file("in.txt"), before + std::string(32767, 'b') + "\r\nafter\r\n");
  const Copied bulk = copy("bulk.txt", true);
  EXPECT_EQ(bulk.error, 5);
  EXPECT_TRUE(bulk.bytes == before);

  writeFile(dir.file("in.txt"), before + std::string(32766, 'b') + "\r\nafter");
  const Copied longest = copy("longest.txt", true);
  EXPECT_EQ(longest.error, 0);
  EXPECT_TRUE(longest.bytes == before + std::string(32766, 'b') + "\r\nafter\r\n");
}

// The output goes out in aligned stretches cut anywhere, so part of a line
// may have reached the file before the line proves too long: the file is
// cut back to the lines before it. The long line starts at many places
// around the first and the second stretch's end, in plain lines and after
// a NUL that sends the copy through the line rules.
TEST_F(CopyLinesTest, OverlongLineAcrossAStretchIsTakenBack) {
  const std::string nul(1, '\0');
  for (size_t lead : {200000u, 250000u, 255000u, 262000u, 300000u, 510000u, 520000u}) {
    for (const std::string& odd : {std::string(), nul}) {
      SCOPED_TRACE(testing::Message() << lead << " bytes before" << (odd.empty() ? "" : ", a NUL"));
      std::string before = "first\r\n";
      for (size_t i = 0; before.size() < lead; ++i) {
        before += "line " + std::to_string(i) + " of the log\r\n";
      }
      writeFile(dir.file("in.txt"), before + odd + std::string(40000, 'b') + "\r\nafter\r\n");
      const Copied bulk = copy("bulk.txt", true, 1);
      EXPECT_EQ(bulk.error, 5);
      ASSERT_EQ(bulk.bytes.size(), before.size());
      EXPECT_TRUE(bulk.bytes == before);
    }
  }
}

// Counts the reads and the sizes they ask for.
class ReadCounter : public TestPlatform {
 public:
  std::vector<size_t> asked;
  runtime::SystemError read(int handle, char* buffer, size_t size, size_t& got) override {
    asked.push_back(size);
    return TestPlatform::read(handle, buffer, size, got);
  }
};

// Kept bytes that leave the output just short of, at, or just past a
// multiple of the copy's buffer, then a long run of NULs, which the output
// does not advance by, as a crash leaves at a log's end: the reads stay
// long however far the output is from its next multiple.
TEST_F(CopyLinesTest, ReadsStayLongThroughARunOfNuls) {
  constexpr size_t kBuffer = 256 * 1024;
  constexpr size_t kNuls = 3 * 1024 * 1024;
  for (const size_t kept : {kBuffer - 3, kBuffer - 2, kBuffer - 1, kBuffer, kBuffer + 1,
                            kBuffer + 2, 2 * kBuffer - 1, 3 * kBuffer / 4, kBuffer / 4}) {
    SCOPED_TRACE(kept);
    std::string input = "first\r\n";
    while (input.size() + 40 < kept) input += "a line of the log that is kept\r\n";
    input += std::string(kept - input.size(), 'z');
    input += std::string(kNuls, '\0');
    if (kept % 2 == 0) input += "\r\nafter\r\n";
    writeFile(dir.file("in.txt"), input);
    const Copied loop = copy("loop.txt", false);
    ReadCounter counter;
    const Copied bulk = copy("bulk.txt", true);
    EXPECT_EQ(bulk.error, 0);
    EXPECT_TRUE(bulk.bytes == loop.bytes);
    // Each read but the last two (the one that meets the end, and the one
    // that finds nothing more) asks for a quarter of the buffer at least.
    ASSERT_GE(counter.asked.size(), 2u);
    for (size_t i = 0; i + 2 < counter.asked.size(); ++i) {
      EXPECT_GE(counter.asked[i], kBuffer / 4) << "read " << i;
    }
    EXPECT_LE(counter.asked.size(), input.size() / (kBuffer / 4) + 3);
  }
}

// A big kept part is checked on several threads and copied by the system;
// here every part counts as big, and the pieces are small.
class KeptPartTest : public CopyLinesTest {
 protected:
  void SetUp() override {
    settings_ = {.above = 0, .after = 0, .piece = 16383, .threads = 4, .keepAbove = 0};
  }
  void TearDown() override {
    settings_ = saved_;
    CopyLinesTest::TearDown();
  }

 private:
  runtime::files::detail::ParallelSearchSettings& settings_ =
      runtime::files::detail::parallelSearchSettings();
  const runtime::files::detail::ParallelSearchSettings saved_ = settings_;
};

// A file system that shares blocks, played by copying them: sees each
// range that it is asked to share, and may act before one.
class SharingDisk : public TestPlatform {
 public:
  std::vector<uint64_t> asked;
  // Run before the share of that number (from 0).
  std::function<void()> before;
  size_t beforeShare = 0;

  runtime::SystemError shareRange(int from, uint64_t offset, int to, uint64_t toOffset,
                                  uint64_t size) override {
    if (before && asked.size() == beforeShare) std::exchange(before, nullptr)();
    asked.push_back(size);
    std::string bytes(static_cast<size_t>(size), '\0');
    if (::pread(from, bytes.data(), bytes.size(), static_cast<off_t>(offset)) !=
        static_cast<ssize_t>(size)) {
      return runtime::SystemError::kInvalid;  // as the system says of a source cut short
    }
    const bool written = ::pwrite(to, bytes.data(), bytes.size(), static_cast<off_t>(toOffset)) ==
                         static_cast<ssize_t>(size);
    return written ? runtime::SystemError::kNone : runtime::SystemError::kNoSpace;
  }
  [[nodiscard]] uint64_t largest() const {
    uint64_t most = 0;
    for (const uint64_t size : asked) most = std::max(most, size);
    return most;
  }
};

// Plain lines with a byte that the rules change at a chosen place, or
// none: the lines before it are copied whole, the rest by the rules.
TEST_F(KeptPartTest, PlainLinesGoInOneCopyAndTheRestByTheRules) {
  using namespace std::string_literals;
  const std::string odd[] = {""s, "\0"s, "\r"s, "\n"s, "\x1a"s, std::string(40000, 'L')};
  for (uint32_t seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    std::string input;
    const size_t size = 300000 + random() % 200000;
    const size_t oddAt = random() % size;
    const std::string& oddBytes = odd[seed % std::size(odd)];
    while (input.size() < size) {
      input.append(random() % 100, static_cast<char>('a' + random() % 26));
      if (input.size() >= oddAt && input.size() - oddAt < 100) input += oddBytes;
      input += "\r\n";
    }
    if (seed % 4 == 0) input += "no line end";
    SharingDisk disk;
    expectSameAsLoop(input, static_cast<int>(seed % 3));
    // The lines before the odd byte went in a call of their own.
    if (oddBytes.empty()) {
      EXPECT_GE(disk.largest(), size / 2);
    }
  }
}

// Where the source is cut short after the check, the system shares
// nothing of what is asked; the block shared before is taken back and the
// rules copy the lines that are left, as they would from the file as it
// now is.
TEST_F(KeptPartTest, ASourceCutShortMeanwhileIsCopiedByTheRules) {
  for (const size_t cut : {size_t{150001}, size_t{200000}, size_t{4096 * 40 + 1}}) {
    SCOPED_TRACE(cut);
    std::string input;
    for (int i = 0; input.size() < 400000; ++i) input += "line " + std::to_string(i) + "\r\n";
    writeFile(dir.file("in.txt"), input);
    SharingDisk disk;
    const std::string path = dir.file("in.txt");
    disk.beforeShare = 1;  // after the first block, shared before the check
    disk.before = [&] { ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(cut)), 0); };
    const Copied bulk = copy("bulk.txt", true, 1);
    ASSERT_EQ(disk.asked.size(), 2u);
    writeFile(path, input.substr(0, cut));
    const Copied loop = copy("loop.txt", false, 1);
    EXPECT_EQ(bulk.error, loop.error);
    EXPECT_TRUE(bulk.bytes == loop.bytes);
  }
}

// Where the file system shares no blocks, the bulk copy writes: the
// system's copy of the pages is slower there.
TEST_F(KeptPartTest, NoBlocksSharedMeansNoCopiesByTheSystem) {
  std::string input;
  for (int i = 0; input.size() < 600000; ++i) input += "line " + std::to_string(i) + "\r\n";
  struct NoSharing : TestPlatform {
    size_t copies = 0;
    runtime::SystemError shareRange(int, uint64_t, int, uint64_t, uint64_t) override {
      return runtime::SystemError::kNotSupported;
    }
    runtime::SystemError copyRange(int from, uint64_t offset, int to, size_t size,
                                   size_t& copied) override {
      ++copies;
      return TestPlatform::copyRange(from, offset, to, size, copied);
    }
  } disk;
  expectSameAsLoop(input, 1);
  EXPECT_EQ(disk.copies, 0u);
}

TEST_F(CopyLinesTest, ChannelsMustBeOpenInTheirModes) {
  writeFile(dir.file("in.txt"), "A\r\n");
  openForReading("in.txt", 1);
  openForWriting("out.txt", 2);
  EXPECT_EQ(errorOf([] { copyLines(3, 2); }), 52);
  EXPECT_EQ(errorOf([] { copyLines(1, 3); }), 52);
  EXPECT_EQ(errorOf([] { copyLines(2, 2); }), 62);
  EXPECT_EQ(errorOf([] { copyLines(1, 1); }), 54);
}

}  // namespace
}  // namespace testing_support
