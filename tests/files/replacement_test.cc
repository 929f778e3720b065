// The replacement of a file by a new one, on real files: the checks before
// anything changes, the commit, the undo, the lines another process adds,
// and the file systems that cannot exchange names, link, or keep inode
// numbers across a rename (through the platform double).
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "files/files_fixture.h"
#include "support/new_log.h"
#include "support/test_platform.h"

namespace testing_support {
namespace {

namespace files = runtime::files;
using runtime::SystemError;

struct stat statOf(const char* path) {
  struct stat st {};
  EXPECT_EQ(lstat(path, &st), 0) << path;
  return st;
}

// The names in the working directory, dot files included.
std::set<std::string> namesHere() {
  std::set<std::string> names;
  for (const char* name : {"quolex.log", "quolex.bak", ".quolex.log.new", ".quolex.log.new1"}) {
    struct stat st {};
    if (lstat(name, &st) == 0) names.insert(name);
  }
  return names;
}

// Reads the whole old file through channel 1 and writes `text` to the new
// one on channel 2, as the pass does; both channels closed.
void rewrite(files::Replacement& replacement, const std::string& text) {
  replacement.openForReading(1);
  replacement.createForWriting(2);
  std::string line;
  while (files::endOfFile(1) == 0) files::lineInput(1, line);
  if (!text.empty()) files::lineOutput(2, text);
  files::close(1);
  files::close(2);
}

TEST_F(FilesTest, CommitPutsTheNewFileUnderTheNameWithTheOldOnesOwnerAndMode) {
  writeFile("quolex.log", "old\r\nlines\r\n");
  ASSERT_EQ(chmod("quolex.log", 0640), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(chown("quolex.log", 1234, 5678), 0);
  }
  const struct stat before = statOf("quolex.log");
  {
    files::Replacement replacement("quolex.log", "quolex.bak");
    rewrite(replacement, "kept");
    // Until the commit the name holds the old file.
    EXPECT_EQ(statOf("quolex.log").st_ino, before.st_ino);
    replacement.commit();
  }
  EXPECT_EQ(readFile("quolex.log"), "kept\r\n");
  EXPECT_EQ(namesHere(), std::set<std::string>{"quolex.log"});
  const struct stat after = statOf("quolex.log");
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
}

// Kept, or never committed (as when the run stops): the old file under its
// name, untouched, and nothing else.
TEST_F(FilesTest, AReplacementNotCommittedLeavesTheOldFile) {
  writeFile("quolex.log", "whole\r\n");
  const ino_t inode = statOf("quolex.log").st_ino;
  {
    files::Replacement replacement("quolex.log", "quolex.bak");
    rewrite(replacement, "part");
    // The new file has no name while it is written where the file system
    // can make one without (O_TMPFILE), else its private name.
    const std::set<std::string> whileWritten =
        testing_support::newLogIsUnnamed(std::filesystem::current_path().string(), getpid())
            ? std::set<std::string>{"quolex.log"}
            : std::set<std::string>{".quolex.log.new", "quolex.log"};
    EXPECT_EQ(namesHere(), whileWritten);
    replacement.keepOld();
  }
  {
    files::Replacement replacement("quolex.log", "quolex.bak");
    replacement.openForReading(1);
    replacement.createForWriting(2);
    files::lineOutput(2, "part");
  }
  files::closeAll();
  EXPECT_EQ(readFile("quolex.log"), "whole\r\n");
  EXPECT_EQ(statOf("quolex.log").st_ino, inode);
  EXPECT_EQ(namesHere(), std::set<std::string>{"quolex.log"});
}

TEST_F(FilesTest, ATakenBackupNameIsRefusedAtOnce) {
  writeFile("quolex.log", "new\r\n");
  writeFile("quolex.bak", "older\r\n");
  EXPECT_EQ(errorOf([] { files::Replacement("quolex.log", "quolex.bak"); }), 58);
  EXPECT_EQ(readFile("quolex.log"), "new\r\n");
  EXPECT_EQ(readFile("quolex.bak"), "older\r\n");
  // Even with nothing to replace, a dangling link included.
  std::remove("quolex.log");
  std::remove("quolex.bak");
  ASSERT_EQ(symlink("nowhere", "quolex.bak"), 0);
  EXPECT_EQ(errorOf([] { files::Replacement("quolex.log", "quolex.bak"); }), 58);
}

// A private name that something already holds is passed over: it is never
// opened, and what it holds stays.
TEST_F(FilesTest, ATakenPrivateNameIsPassedOver) {
  writeFile("quolex.log", "old\r\n");
  writeFile("victim", "precious");
  ASSERT_EQ(symlink("victim", ".quolex.log.new"), 0);
  {
    files::Replacement replacement("quolex.log", "quolex.bak");
    rewrite(replacement, "new");
    replacement.commit();
  }
  EXPECT_EQ(readFile("quolex.log"), "new\r\n");
  EXPECT_EQ(readFile("victim"), "precious");
  EXPECT_EQ(namesHere(), (std::set<std::string>{".quolex.log.new", "quolex.log"}));
}

// Whatever is not a regular file with one name that the run could replace
// stays where it is, and the open for reading says why.
TEST_F(FilesTest, OddFilesAreRefusedWithNothingChanged) {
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
      {"second name", [] { ASSERT_EQ(link("real.log", "quolex.log"), 0); }, 75},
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
    struct stat before {};
    const bool existed = lstat("quolex.log", &before) == 0;
    EXPECT_EQ(errorOf([] {
                files::Replacement replacement("quolex.log", "quolex.bak");
                replacement.openForReading(1);
              }),
              c.error);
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

// A file open for writing elsewhere cannot be leased: the run is refused
// with 70 and a line that says so, and nothing changes. A reader does not
// stop it.
TEST_F(FilesTest, AFileOpenForWritingIsRefused) {
  writeFile("quolex.log", "old\r\n");
  const int reader = open("quolex.log", O_RDONLY);
  {
    files::Replacement replacement("quolex.log", "quolex.bak");
    rewrite(replacement, "new");
    replacement.commit();
  }
  close(reader);
  EXPECT_EQ(readFile("quolex.log"), "new\r\n");

  const int writer = open("quolex.log", O_WRONLY | O_APPEND);
  ASSERT_GE(writer, 0);
  std::string note;
  try {
    files::Replacement replacement("quolex.log", "quolex.bak");
    replacement.openForReading(1);
    ADD_FAILURE() << "no refusal";
  } catch (const runtime::RuntimeError& error) {
    EXPECT_EQ(runtime::valueOf(error.number()), 70);
    note = error.note();
  }
  close(writer);
  EXPECT_EQ(note, "Another process has " + dir.file("quolex.log") + " open for writing");
  EXPECT_EQ(readFile("quolex.log"), "new\r\n");
  EXPECT_EQ(namesHere(), std::set<std::string>{"quolex.log"});
}

// Whole lines that another process appends while the old file is read go
// to the new file at the commit; a part of a line cannot be taken over, and
// the old file then stays as it is.
TEST_F(FilesTest, LinesAppendedDuringTheRewriteAreTakenOver) {
  writeFile("quolex.log", "old\r\nkept\r\n");
  {
    files::Replacement replacement("quolex.log", "quolex.bak");
    rewrite(replacement, "kept");
    appendFile("quolex.log", "late 1\r\nlate 2\r\n");
    replacement.commit();
  }
  EXPECT_EQ(readFile("quolex.log"), "kept\r\nlate 1\r\nlate 2\r\n");

  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::string log;       // as the copy reads it
    std::string appended;  // by another process before the commit
  };
  const Case cases[] = {
      {"half a line", "old\r\n", "half a line"},
      {"a lone CR", "old\r\n", "a lone\rreturn\r\n"},
      {"a NUL", "old\r\n", "a nul\0\r\n"s},
      // Lines after a log that did not end in a line end join its last
      // line; where that line is not the one the copy ended with, they read
      // otherwise than the copy would have read them.
      {"no line end before them", "old", "late\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile("quolex.log", c.log);
    EXPECT_EQ(errorOf([&] {
                files::Replacement replacement("quolex.log", "quolex.bak");
                rewrite(replacement, "kept");
                appendFile("quolex.log", c.appended);
                replacement.commit();
              }),
              70);
    EXPECT_EQ(readFile("quolex.log"), c.log + c.appended);
    EXPECT_EQ(namesHere(), std::set<std::string>{"quolex.log"});
  }
}

// The copy met the end of the log in the middle of a line that a writer
// was appending (a write seen half done): the half it made a line of is
// taken back, and the whole line taken over.
TEST_F(FilesTest, ALineTornAtTheEndOfTheCopyIsTakenOverWhole) {
  const struct {
    const char* what;
    std::string log;       // as the copy reads it
    std::string appended;  // by the writer before the commit
    std::string expected;
  } cases[] = {
      {"after other lines", "old\r\nkept\r\nhal", "f a line\r\nnext\r\n",
       "kept\r\nhalf a line\r\nnext\r\n"},
      {"the only line kept", "old\r\nhal", "f a line\r\n", "half a line\r\n"},
      {"between its CR and its LF", "old\r\nhalf\r", "\nnext\r\n", "half\r\nnext\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile("quolex.log", c.log);
    {
      files::Replacement replacement("quolex.log", "quolex.bak");
      replacement.openForReading(1);
      replacement.createForWriting(2);
      std::string line;
      bool kept = false;
      while (files::endOfFile(1) == 0) {
        files::lineInput(1, line);
        if (kept) files::lineOutput(2, line);
        kept = kept || line == "old";
      }
      files::close(1);
      files::close(2);
      appendFile("quolex.log", c.appended);
      replacement.commit();
    }
    EXPECT_EQ(readFile("quolex.log"), c.expected);
    EXPECT_EQ(namesHere(), std::set<std::string>{"quolex.log"});
  }
}

// The directory renamed while the file is rewritten: every name is still
// reached in it, wherever it now is.
TEST_F(FilesTest, TheDirectoryMovedDuringTheRewrite) {
  writeFile("quolex.log", "old\r\n");
  const std::string moved = dir.path() + ".moved";
  {
    files::Replacement replacement("quolex.log", "quolex.bak");
    replacement.openForReading(1);
    ASSERT_EQ(std::rename(dir.path().c_str(), moved.c_str()), 0);
    replacement.createForWriting(2);
    std::string line;
    files::lineInput(1, line);
    files::lineOutput(2, "new");
    files::closeAll();
    replacement.commit();
  }
  EXPECT_EQ(readFile(moved + "/quolex.log"), "new\r\n");
  EXPECT_FALSE(fileExists(moved + "/quolex.bak"));
  ASSERT_EQ(std::rename(moved.c_str(), dir.path().c_str()), 0);
}

// A name swapped for another file between the checks and the exchange is
// found out: the exchange is taken back, and both files stay as they are.
TEST_F(FilesTest, AFileSwappedInUnderTheNameIsLeftAlone) {
  writeFile("quolex.log", "old\r\n");
  EXPECT_EQ(errorOf([] {
              files::Replacement replacement("quolex.log", "quolex.bak");
              rewrite(replacement, "new");
              ASSERT_EQ(std::rename("quolex.log", "elsewhere"), 0);
              writeFile("quolex.log", "an impostor\r\n");
              replacement.commit();
            }),
            75);
  EXPECT_EQ(readFile("quolex.log"), "an impostor\r\n");
  EXPECT_EQ(readFile("elsewhere"), "old\r\n");
  EXPECT_FALSE(fileExists(".quolex.log.new"));
}

// File systems as the double plays them: `exchange`, `noReplace` and
// `links` say what they can do; with `unstableInodes` a file looked up
// under another name than the one it was made or first found under shows
// another inode number, as on file systems that reach their files by
// path; `busyRenames` refuses that many renames of an open file.
class OddFileSystem : public TestPlatform {
 public:
  bool exchange = true;
  bool noReplace = true;
  bool links = true;
  bool unstableInodes = false;
  int busyRenames = 0;
  std::string strangerAt;  // a look-up of this name shows some other file

  SystemError renameExchange(int directory, const std::string& a, const std::string& b) override {
    if (!exchange) return SystemError::kNotSupported;
    return TestPlatform::renameExchange(directory, a, b);
  }
  SystemError renameNoReplace(int directory, const std::string& from,
                              const std::string& to) override {
    if (busyRenames > 0) {
      --busyRenames;
      return SystemError::kBusy;
    }
    if (!noReplace) return SystemError::kNotSupported;
    return TestPlatform::renameNoReplace(directory, from, to);
  }
  SystemError link(int directory, const std::string& from, const std::string& to) override {
    if (!links) return SystemError::kNotSupported;
    return TestPlatform::link(directory, from, to);
  }
  SystemError renameReplace(int directory, const std::string& from,
                            const std::string& to) override {
    plainRenames.push_back(from + " -> " + to);
    return TestPlatform::renameReplace(directory, from, to);
  }
  SystemError fileInfo(int directory, const std::string& name, runtime::FileInfo& info) override {
    const SystemError error = TestPlatform::fileInfo(directory, name, info);
    if (error == SystemError::kNone && unstableInodes) {
      const auto first = firstName.emplace(info.inode, name).first;
      if (first->second != name) info.inode += 1000000;
    }
    if (error == SystemError::kNone && name == strangerAt) {
      info.inode += 2000000;
      info.size += 1;
    }
    return error;
  }

  std::vector<std::string> plainRenames;

 private:
  std::map<uint64_t, std::string> firstName;
};

class OddFileSystemTest : public FilesTest {
 protected:
  // A whole rewrite of "old" into "new" on the double.
  int replace() {
    return errorOf([] {
      files::Replacement replacement("quolex.log", "quolex.bak");
      rewrite(replacement, "new");
      replacement.commit();
    });
  }
  OddFileSystem system;
};

TEST_F(OddFileSystemTest, EachFileSystemGetsTheReplacement) {
  struct Case {
    const char* what;
    bool exchange, noReplace, links, unstableInodes;
    int busyRenames;
  };
  const Case cases[] = {
      {"names exchanged in one step", true, true, true, false, 0},
      {"no exchange: renames that never replace", false, true, true, false, 0},
      {"no exchange, no such rename: links", false, false, true, false, 0},
      {"FAT: no exchange, no such rename, no links", false, false, false, false, 0},
      {"inode numbers that change with the name", false, false, true, true, 0},
      {"a server that will not rename an open file", false, true, true, false, 1},
      {"all of that at once", false, false, false, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    system.exchange = c.exchange;
    system.noReplace = c.noReplace;
    system.links = c.links;
    system.unstableInodes = c.unstableInodes;
    system.busyRenames = c.busyRenames;
    writeFile("quolex.log", "old\r\n");
    EXPECT_EQ(replace(), 0);
    EXPECT_EQ(readFile("quolex.log"), "new\r\n");
    EXPECT_EQ(namesHere(), std::set<std::string>{"quolex.log"});
  }
}

// Where a rename that never replaces cannot be had at all, the backup name
// is looked up first: a file that took it is never replaced.
TEST_F(OddFileSystemTest, WithoutLinksTheBackupNameIsCheckedBeforeThePlainRename) {
  system.exchange = system.noReplace = system.links = false;
  writeFile("quolex.log", "old\r\n");
  EXPECT_EQ(errorOf([] {
              files::Replacement replacement("quolex.log", "quolex.bak");
              rewrite(replacement, "new");
              writeFile("quolex.bak", "someone else's\r\n");
              replacement.commit();
            }),
            58);
  EXPECT_EQ(readFile("quolex.log"), "old\r\n");
  EXPECT_EQ(readFile("quolex.bak"), "someone else's\r\n");
  EXPECT_FALSE(fileExists(".quolex.log.new"));
  for (const std::string& rename : system.plainRenames)
    EXPECT_EQ(rename.find("quolex.bak"), rename.npos);
}

// A move whose new name does not show the file checked, by inode or by the
// fallback, puts the file back under its name before refusing.
TEST_F(OddFileSystemTest, AMoveThatCannotBeConfirmedIsPutBack) {
  system.exchange = false;
  system.strangerAt = "quolex.bak";
  writeFile("quolex.log", "old\r\n");
  EXPECT_EQ(replace(), 75);
  EXPECT_EQ(readFile("quolex.log"), "old\r\n");
  EXPECT_EQ(namesHere(), std::set<std::string>{"quolex.log"});
}

}  // namespace
}  // namespace testing_support
