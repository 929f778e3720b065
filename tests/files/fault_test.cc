// Failures that a real disk gives rarely or never on demand, injected into
// single system calls, and one real disk-full device.
#include <cerrno>
#include <map>
#include <string>

#include "files/files_fixture.h"
#include "support/test_platform.h"

namespace testing_support {
namespace {

namespace files = runtime::files;

// Knows which handle belongs to which file, and can give one file a disk
// that fills up after a number of bytes.
class FaultyDisk : public TestPlatform {
 public:
  std::map<std::string, int> handles;  // by the file's last name component
  std::map<std::string, size_t> room;  // bytes that still fit, by the same name

  int openForReading(const std::string& path, int& handle) override {
    int error = TestPlatform::openForReading(path, handle);
    if (error == 0) handles[nameOf(path)] = handle;
    return error;
  }
  int openForWriting(const std::string& path, int& handle) override {
    int error = TestPlatform::openForWriting(path, handle);
    if (error == 0) handles[nameOf(path)] = handle;
    return error;
  }
  int write(int handle, const char* data, size_t size, size_t& written) override {
    for (auto& [name, left] : room) {
      if (handles.count(name) == 0 || handles[name] != handle) continue;
      if (left == 0) return ENOSPC;
      if (size > left) size = left;
      left -= size;
    }
    return TestPlatform::write(handle, data, size, written);
  }

  // The fault hook failing `call` on `name`'s handle with `error`.
  void fail(const std::string& call, const std::string& name, int error) {
    fault = [this, call, name, error](const std::string& c, int handle) {
      return c == call && handles.count(name) && handles[name] == handle ? error : 0;
    };
  }

 private:
  static std::string nameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }
};

class FaultTest : public FilesTest {
 protected:
  FaultyDisk disk;
};

TEST_F(FaultTest, OpenFailuresByErrno) {
  struct Case {
    int error;
    int reading;
    int writing;
  };
  const Case cases[] = {
      {EACCES, 75, 75},       {EPERM, 75, 75},  {EROFS, 70, 70},  {EBUSY, 70, 70},
      {ETXTBSY, 70, 70},      {ENOSPC, 61, 61}, {EDQUOT, 61, 61}, {EMFILE, 67, 67},
      {ENFILE, 67, 67},       {EIO, 57, 57},    {ENXIO, 68, 68},  {ENODEV, 68, 68},
      {ENAMETOOLONG, 64, 64}, {ELOOP, 53, 67},  {EINVAL, 53, 67},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    disk.fault = [&](const std::string&, int) { return c.error; };
    EXPECT_EQ(errorOf([] { files::openForReading("a.txt", 1); }), c.reading);
    EXPECT_EQ(errorOf([] { files::openForWriting("a.txt", 1); }), c.writing);
  }
  disk.fault = nullptr;
  EXPECT_EQ(errorOf([] { files::openForWriting("a.txt", 1); }), 0);  // channel 1 was left free
}

TEST_F(FaultTest, ReadThatFails) {
  writeFile("in.txt", "first\r\nsecond line\r\n");
  for (auto [error, expected] : {std::pair{EIO, 57}, {EACCES, 75}, {EISDIR, 75}, {EINVAL, 75}}) {
    SCOPED_TRACE(error);
    files::openForReading("in.txt", 1, 4);
    std::string line;
    files::lineInput(1, line);  // "first" plus the start of the next block
    disk.fail("read", "in.txt", error);
    EXPECT_EQ(errorOf([&] { files::lineInput(1, line); }), expected);
    disk.fault = nullptr;
    files::close(1);
    files::openForReading("in.txt", 1);
    disk.fail("read", "in.txt", error);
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
    const std::string text(static_cast<size_t>(i), 'a' + static_cast<char>(i));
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
  for (auto [error, expected] : {std::pair{EIO, 57}, {EACCES, 75}, {EROFS, 70}, {EBADF, 75}}) {
    SCOPED_TRACE(error);
    files::openForWriting("out.txt", 1, 8);
    files::lineOutput(1, "abc");
    disk.fail("write", "out.txt", error);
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
  disk.fail("truncate", "out.txt", EIO);
  EXPECT_EQ(errorOf([] { files::close(1); }), 57);
  EXPECT_EQ(readFile("out.txt"), "old\r\n");
}

TEST_F(FaultTest, SyncAtClose) {
  for (auto [error, expected] :
       {std::pair{EIO, 57}, {ENOSPC, 61}, {EDQUOT, 61}, {EROFS, 70}, {EINVAL, 75}, {ENOTSUP, 75}}) {
    SCOPED_TRACE(error);
    files::openForWriting("out.txt", 1);
    files::lineOutput(1, "x");
    disk.fail("sync", "out.txt", error);
    EXPECT_EQ(errorOf([] { files::close(1); }), expected);
    disk.fault = nullptr;
    EXPECT_EQ(errorOf([] { files::lineOutput(1, "x"); }), 52);  // freed either way
    EXPECT_EQ(readFile("out.txt"), "x\r\n");
  }
  // A channel open for reading has nothing to make durable.
  files::openForReading("out.txt", 1);
  disk.fail("sync", "out.txt", EIO);
  EXPECT_EQ(errorOf([] { files::close(1); }), 0);
}

TEST_F(FaultTest, CloseThatFails) {
  for (auto [error, expected] : {std::pair{EIO, 57}, {EBADF, 75}, {ENOSPC, 61}}) {
    SCOPED_TRACE(error);
    files::openForWriting("out.txt", 1);
    files::lineOutput(1, "x");
    disk.fail("close", "out.txt", error);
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
  disk.fault = [this](const std::string& call, int handle) {
    return call == "sync" && (handle == disk.handles["b.txt"] || handle == disk.handles["c.txt"])
               ? EIO
               : 0;
  };
  int reports = 0;
  while (errorOf([] { files::closeAll(); }) == 57) ++reports;
  EXPECT_EQ(reports, 2);
  for (const std::string name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
    EXPECT_EQ(readFile(name), name + "\r\n");
  }
}

TEST_F(FaultTest, RemoveThatFails) {
  for (auto [error, expected] : {std::pair{EACCES, 75},
                                 {EPERM, 75},
                                 {EBUSY, 70},
                                 {EROFS, 70},
                                 {EIO, 57},
                                 {ENOENT, 53},
                                 {ELOOP, 53}}) {
    SCOPED_TRACE(error);
    writeFile("a.txt", "");
    disk.fault = [&](const std::string& call, int) { return call == "remove" ? error : 0; };
    EXPECT_EQ(errorOf([] { files::deleteFiles("a.txt"); }), expected);
  }
}

TEST_F(FaultTest, MoveAsideFailsQuietlyUnlessTheNewNameIsTaken) {
  writeFile("quolex.log", "log");
  disk.fault = [](const std::string& call, int) { return call == "rename" ? EIO : 0; };
  EXPECT_EQ(errorOf([] { files::moveAside("quolex.log", "quolex.bak"); }), 0);
  writeFile("quolex.bak", "older");
  EXPECT_EQ(errorOf([] { files::moveAside("quolex.log", "quolex.bak"); }), 58);
  EXPECT_EQ(readFile("quolex.bak"), "older");
}

TEST_F(FaultTest, ReplaceFileThatFails) {
  writeFile("a", "");
  for (auto [error, expected] : {std::pair{EXDEV, 75}, {EACCES, 75}, {EROFS, 70}, {EIO, 57}}) {
    disk.fault = [&](const std::string& call, int) { return call == "rename" ? error : 0; };
    EXPECT_EQ(errorOf([] { files::replaceFile("a", "b"); }), expected);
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
