// Failures that a real disk gives rarely or never on demand, injected into
// single system calls, and one real disk-full device.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "files/files_fixture.h"
#include "support/test_platform.h"

namespace testing_support {
namespace {

namespace files = runtime::files;
using runtime::SystemError;
using enum runtime::SystemError;

// Knows which handle belongs to which file, and can give one file a disk
// that fills up after a number of bytes.
class FaultyDisk : public TestPlatform {
 public:
  std::map<std::string, int> handles;  // by the file's last name component
  std::map<std::string, size_t> room;  // bytes that still fit, by the same name

  SystemError openForReading(int directory, const std::string& name, int& handle) override {
    SystemError error = TestPlatform::openForReading(directory, name, handle);
    if (error == SystemError::kNone) handles[nameOf(name)] = handle;
    return error;
  }
  SystemError openForWriting(int directory, const std::string& name, int& handle) override {
    SystemError error = TestPlatform::openForWriting(directory, name, handle);
    if (error == SystemError::kNone) handles[nameOf(name)] = handle;
    return error;
  }
  SystemError write(int handle, const char* data, size_t size, size_t& written) override {
    for (auto& [name, left] : room) {
      if (handles.count(name) == 0 || handles[name] != handle) continue;
      if (left == 0) return SystemError::kNoSpace;
      if (size > left) size = left;
      left -= size;
    }
    return TestPlatform::write(handle, data, size, written);
  }

  // The fault hook failing `call` on `name`'s handle with `error`.
  void fail(FileCall call, const std::string& name, SystemError error) {
    fault = [this, call, name, error](FileCall c, int handle, const std::string&) {
      return c == call && handles.count(name) && handles[name] == handle ? error
                                                                         : SystemError::kNone;
    };
  }
  // The fault hook failing every `call` with `error`.
  void failEvery(FileCall call, SystemError error) {
    fault = [call, error](FileCall c, int, const std::string&) {
      return c == call ? error : SystemError::kNone;
    };
  }

 private:
  static std::string nameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }
};

class FaultTest : public FilesTest {
 protected:
  FaultyDisk disk;
};

TEST_F(FaultTest, OpenFailuresBySystemError) {
  struct Case {
    SystemError error;
    int reading;
    int writing;
  };
  const Case cases[] = {
      {kAccessDenied, 75, 75}, {kIsLink, 75, 75},      {kReadOnly, 70, 70},     {kBusy, 70, 70},
      {kNoSpace, 61, 61},      {kTooManyOpen, 67, 67}, {kIo, 57, 57},           {kNoDevice, 68, 68},
      {kNameTooLong, 64, 64},  {kInvalid, 53, 67},     {kNotSupported, 53, 67}, {kOther, 53, 67},
      {kTooLarge, 75, 75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(runtime::describe(c.error));
    disk.failEvery(FileCall::kOpenForReading, c.error);
    EXPECT_EQ(errorOf([] { files::openForReading("a.txt", 1); }), c.reading);
    disk.failEvery(FileCall::kOpenForWriting, c.error);
    EXPECT_EQ(errorOf([] { files::openForWriting("a.txt", 1); }), c.writing);
  }
  disk.fault = nullptr;
  EXPECT_EQ(errorOf([] { files::openForWriting("a.txt", 1); }), 0);  // channel 1 was left free
}

TEST_F(FaultTest, ReadThatFails) {
  writeFile("in.txt", "first\r\nsecond line\r\n");
  for (auto [error, expected] :
       {std::pair{kIo, 57}, {kAccessDenied, 75}, {kIsDirectory, 75}, {kInvalid, 75}}) {
    SCOPED_TRACE(runtime::describe(error));
    files::openForReading("in.txt", 1, 4);
    std::string line;
    files::lineInput(1, line);  // "first" plus the start of the next block
    disk.fail(FileCall::kRead, "in.txt", error);
    EXPECT_EQ(errorOf([&] { files::lineInput(1, line); }), expected);
    disk.fault = nullptr;
    files::close(1);
    files::openForReading("in.txt", 1);
    disk.fail(FileCall::kRead, "in.txt", error);
    EXPECT_EQ(errorOf([] { files::endOfFile(1); }), expected);
    disk.fault = nullptr;
    files::close(1);
  }
}

// A full disk closes and frees the channel at fault; the bytes waiting on
// another channel still reach their file when all channels are closed.
TEST_F(FaultTest, DiskThatFillsAfterSomeBytes) {
  files::openForWriting("keep.txt", 1);
  files::lineOutput(1, "waiting");
  files::openForWriting("full.txt", 2, 64);
  disk.room["full.txt"] = 100;
  const std::string line(30, 'f');  // 32 bytes with its line end
  int error = 0;
  int lines = 0;
  while (error == 0 && lines < 10) {
    error = errorOf([&] { files::lineOutput(2, line); });
    ++lines;
  }
  EXPECT_EQ(error, 61);
  EXPECT_EQ(lines, 4);  // the second write-out meets the full disk
  EXPECT_EQ(readFile("full.txt").size(), 100u);
  EXPECT_EQ(errorOf([&] { files::lineOutput(2, line); }), 52);  // freed
  EXPECT_EQ(errorOf([] { files::closeAll(); }), 0);
  EXPECT_EQ(readFile("keep.txt"), "waiting\r\n");
  EXPECT_EQ(readFile("full.txt").size(), 100u);
}

TEST_F(FaultTest, DiskFullAtClose) {
  files::openForWriting("full.txt", 3);
  files::lineOutput(3, "abc");
  disk.room["full.txt"] = 0;
  EXPECT_EQ(errorOf([] { files::close(3); }), 61);
  EXPECT_EQ(errorOf([] { files::close(3); }), 0);  // already freed
  EXPECT_EQ(readFile("full.txt"), "");
}

TEST_F(FaultTest, ShortWritesAreContinued) {
  disk.writeLimit = 3;
  files::openForWriting("out.txt", 1, 10);
  std::string expected;
  for (int i = 0; i < 20; ++i) {
    const std::string text(static_cast<size_t>(i), static_cast<char>('a' + i));
    files::lineOutput(1, text);
    expected += text + "\r\n";
  }
  files::close(1);
  EXPECT_EQ(readFile("out.txt"), expected);
}

TEST_F(FaultTest, WriteThatWritesNothingIsDiskFull) {
  disk.writeLimit = 0;
  files::openForWriting("out.txt", 1);
  files::lineOutput(1, "x");
  EXPECT_EQ(errorOf([] { files::close(1); }), 61);
  disk.writeLimit.reset();
  EXPECT_EQ(errorOf([] { files::lineOutput(1, "x"); }), 52);
}

// Other write failures leave the channel open with its bytes waiting, so
// that the close at the end tries them once more.
TEST_F(FaultTest, WriteThatFails) {
  for (auto [error, expected] :
       {std::pair{kIo, 57}, {kAccessDenied, 75}, {kReadOnly, 70}, {kOther, 75}}) {
    SCOPED_TRACE(runtime::describe(error));
    files::openForWriting("out.txt", 1, 8);
    files::lineOutput(1, "abc");
    disk.fail(FileCall::kWrite, "out.txt", error);
    EXPECT_EQ(errorOf([] { files::lineOutput(1, "d"); }), expected);  // fills the buffer
    disk.fault = nullptr;
    files::lineOutput(1, "f");
    files::close(1);
    EXPECT_EQ(readFile("out.txt"), "abc\r\nd\r\nf\r\n");
  }
}

TEST_F(FaultTest, CutThatFails) {
  writeFile("out.txt", "old\r\n");
  files::openForWriting("out.txt", 1);
  files::lineOutput(1, "new");
  disk.fail(FileCall::kTruncate, "out.txt", kIo);
  EXPECT_EQ(errorOf([] { files::close(1); }), 57);
  EXPECT_EQ(readFile("out.txt"), "old\r\n");
}

TEST_F(FaultTest, SyncAtClose) {
  for (auto [error, expected] :
       {std::pair{kIo, 57}, {kNoSpace, 61}, {kReadOnly, 70}, {kInvalid, 75}, {kNotSupported, 75}}) {
    SCOPED_TRACE(runtime::describe(error));
    files::openForWriting("out.txt", 1);
    files::lineOutput(1, "x");
    disk.fail(FileCall::kSync, "out.txt", error);
    EXPECT_EQ(errorOf([] { files::close(1); }), expected);
    disk.fault = nullptr;
    EXPECT_EQ(errorOf([] { files::lineOutput(1, "x"); }), 52);  // freed either way
    EXPECT_EQ(readFile("out.txt"), "x\r\n");
  }
  // A channel open for reading has nothing to make durable.
  files::openForReading("out.txt", 1);
  disk.fail(FileCall::kSync, "out.txt", kIo);
  EXPECT_EQ(errorOf([] { files::close(1); }), 0);
}

TEST_F(FaultTest, CloseThatFails) {
  for (auto [error, expected] : {std::pair{kIo, 57}, {kOther, 75}, {kNoSpace, 61}}) {
    SCOPED_TRACE(runtime::describe(error));
    files::openForWriting("out.txt", 1);
    files::lineOutput(1, "x");
    disk.fail(FileCall::kClose, "out.txt", error);
    EXPECT_EQ(errorOf([] { files::close(1); }), expected);
    disk.fault = nullptr;
    EXPECT_EQ(errorOf([] { files::close(1); }), 0);
    EXPECT_EQ(readFile("out.txt"), "x\r\n");
  }
}

// Each report of a failure while closing all channels frees the channel at
// fault, so closing all again goes on with the rest and comes to an end.
TEST_F(FaultTest, CloseAllAfterEachFailure) {
  for (const std::string name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
    files::openForWriting(name, static_cast<int16_t>(name[0] - 'a' + 1));
    files::lineOutput(static_cast<int16_t>(name[0] - 'a' + 1), name);
  }
  disk.fault = [this](FileCall call, int handle, const std::string&) {
    return call == FileCall::kSync &&
                   (handle == disk.handles["b.txt"] || handle == disk.handles["c.txt"])
               ? kIo
               : kNone;
  };
  int reports = 0;
  while (errorOf([] { files::closeAll(); }) == 57) ++reports;
  EXPECT_EQ(reports, 2);
  for (const std::string name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
    EXPECT_EQ(readFile(name), name + "\r\n");
  }
}

TEST_F(FaultTest, RemoveThatFails) {
  for (auto [error, expected] : {std::pair{kAccessDenied, 75},
                                 {kBusy, 70},
                                 {kReadOnly, 70},
                                 {kIo, 57},
                                 {kNotFound, 53},
                                 {kIsLink, 75}}) {
    SCOPED_TRACE(runtime::describe(error));
    writeFile("a.txt", "");
    disk.failEvery(FileCall::kRemove, error);
    EXPECT_EQ(errorOf([] { files::deleteFiles("a.txt"); }), expected);
  }
}

// A real device that is always full, and one that takes everything and
// cannot be synced.
TEST_F(FilesTest, DevicesAsFiles) {
  files::openForWriting("/dev/full", 1);
  files::lineOutput(1, "nowhere to go");
  EXPECT_EQ(errorOf([] { files::close(1); }), 61);
  EXPECT_EQ(errorOf([] { files::lineOutput(1, "x"); }), 52);

  files::openForWriting("/dev/null", 1);
  files::lineOutput(1, "gone");
  EXPECT_EQ(errorOf([] { files::close(1); }), 0);
  files::openForReading("/dev/null", 1);
  EXPECT_EQ(files::endOfFile(1), -1);
}

}  // namespace
}  // namespace testing_support
