// Deleting files by name and by wildcard, on real files.
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "files/files_fixture.h"

namespace testing_support {
namespace {

namespace files = runtime::files;

// Lists directories and dot files too, so a test comparing the whole set also notices an entry
// that should have been left alone. The set makes the unspecified order of directory_iterator
// irrelevant.
std::set<std::string> namesIn(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

TEST_F(FilesTest, DeleteOneFile) {
  writeFile("quolex.bak", "x");
  writeFile("other.txt", "y");
  files::deleteFiles("quolex.bak");
  EXPECT_EQ(namesIn("."), (std::set<std::string>{"other.txt"}));
  EXPECT_EQ(errorOf([] { files::deleteFiles("quolex.bak"); }), 53);
}

TEST_F(FilesTest, DeleteFindsOnlyOrdinaryFiles) {
  std::filesystem::create_directory("dir");
  writeFile(".hidden", "");
  // One name for each way to miss: no such entry, a directory, a dot file, a missing parent, and
  // an existing parent without the file. All give the same error, 53.
  for (const std::string name : {"missing.txt", "dir", ".hidden", "nodir/x.txt", "dir/x.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(errorOf([&] { files::deleteFiles(name); }), 53);
  }
  EXPECT_EQ(namesIn("."), (std::set<std::string>{"dir", ".hidden"}));
}

TEST_F(FilesTest, DeleteWithWildcards) {
  struct Case {
    std::string pattern;
    std::set<std::string> left;  // of the files below
  };
  const std::set<std::string> all = {"a.log", "b.log", "ab.log", "a.bak", "A.LOG", "log", "x*y"};
  // Matching respects case, so "*.log" leaves "A.LOG". A "?" takes exactly one character: "?.log"
  // deletes "a.log" and "b.log" but not "ab.log". A "*" may take none, so "*log" also deletes
  // "log".
  const Case cases[] = {
      {"*", {}},
      {"*.log", {"a.bak", "A.LOG", "log", "x*y"}},
      {"?.log", {"ab.log", "a.bak", "A.LOG", "log", "x*y"}},
      {"a*", {"b.log", "A.LOG", "log", "x*y"}},
      {"*b*", {"a.log", "A.LOG", "log", "x*y"}},
      {"a.???", {"b.log", "ab.log", "A.LOG", "log", "x*y"}},
      {"*log", {"a.bak", "A.LOG", "x*y"}},
      {"x*", {"a.log", "b.log", "ab.log", "a.bak", "A.LOG", "log"}},
      {"*.*.*", {}},  // matches nothing, see below
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    // Each case consumes its files, so the directory is built afresh and removed at the end of the
    // round.
    std::filesystem::create_directory("d");
    for (const std::string& name : all) writeFile("d/" + name, "");
    // This file and the directory below fit patterns such as "*.log" but must survive every case,
    // hence their insertion into each expected set.
    writeFile("d/.dot.log", "");
    std::filesystem::create_directory("d/dir.log");
    const int error = errorOf([&] { files::deleteFiles("d/" + c.pattern); });
    std::set<std::string> left = c.left;
    if (c.pattern == "*.*.*") {
      EXPECT_EQ(error, 53);
      left = all;
    } else {
      EXPECT_EQ(error, 0);
    }
    left.insert({".dot.log", "dir.log"});
    EXPECT_EQ(namesIn("d"), left);
    std::filesystem::remove_all("d");
  }
}

TEST_F(FilesTest, DeleteWildcardInAMissingDirectory) {
  EXPECT_EQ(errorOf([] { files::deleteFiles("nodir/*"); }), 53);
}

TEST_F(FilesTest, DeleteRefusesReadOnlyFiles) {
  writeFile("ro.txt", "x");
  // Unlinking on POSIX depends on the directory's permissions, not the file's, so error 75 has to
  // come from a look at the file's own mode.
  ASSERT_EQ(chmod("ro.txt", 0444), 0);
  EXPECT_EQ(errorOf([] { files::deleteFiles("ro.txt"); }), 75);
  EXPECT_TRUE(fileExists("ro.txt"));
}

TEST_F(FilesTest, DeleteRefusesAFileOpenOnAChannel) {
  writeFile("in.txt", "x");
  files::openForReading("in.txt", 1);
  files::openForWriting("out.txt", 2);
  EXPECT_EQ(errorOf([] { files::deleteFiles("in.txt"); }), 55);
  // The "./" differs from the name used at opening, so comparing the names as text would not find
  // the open channel.
  EXPECT_EQ(errorOf([] { files::deleteFiles("./out.txt"); }), 55);
  EXPECT_TRUE(fileExists("in.txt"));
  EXPECT_TRUE(fileExists("out.txt"));
  files::closeAll();
  files::deleteFiles("*.txt");
  EXPECT_TRUE(namesIn(".").empty());
}

// Matches go in name order; those before the one at fault stay deleted.
TEST_F(FilesTest, FilesDeletedBeforeAFailureStayDeleted) {
  for (const std::string name : {"a.txt", "b.txt", "c.txt"}) writeFile(name, "");
  files::openForReading("b.txt", 1);
  EXPECT_EQ(errorOf([] { files::deleteFiles("*.txt"); }), 55);
  // "c.txt" is not open, yet it remains: the run stops at "b.txt" instead of skipping it.
  EXPECT_EQ(namesIn("."), (std::set<std::string>{"b.txt", "c.txt"}));
}

}  // namespace
}  // namespace testing_support
