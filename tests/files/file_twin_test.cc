// The new file as the old one's twin, on the system in memory: what is
// copied, what the system refuses (70) and what a file system without a
// namespace passes over.
#include "runtime/files/replacement/file_twin.h"

#include <map>
#include <optional>
#include <string>

#include "gtest/gtest.h"
#include "support/memory_platform.h"

namespace testing_support {
namespace {

using runtime::SystemError;
namespace flags = runtime::inode_flags;

constexpr uint32_t kOriginalOwner = 8;
constexpr uint32_t kOriginalGroup = 12;
// A bit the file system keeps for itself (ext4's extents): it stays as the
// new file has it.
constexpr uint32_t kOwnBit = 0x00080000;

// The old log and its new file, made as the replacement makes them.
struct Replacement {
  explicit Replacement(uint32_t mode = 0640, uint32_t owner = kOriginalOwner,
                       uint32_t group = kOriginalGroup) {
    system.user = system.group = 0;
    system.addFile("quolex.log", "old\r\nkept\r\n", mode, owner, group);
  }

  // Begins the twin, writes the data and completes it; the error number
  // of the step that failed, or 0.
  int run() {
    runtime::ScopedPlatform scope(system);
    int directory = -1;
    EXPECT_EQ(system.openDirectory("/logs", directory), SystemError::kNone);
    int original = -1;
    EXPECT_EQ(system.openForReading(directory, "quolex.log", original), SystemError::kNone);
    runtime::FileInfo originalInfo;
    EXPECT_EQ(system.handleInfo(original, originalInfo), SystemError::kNone);
    int copy = -1;
    EXPECT_EQ(system.createExclusive(directory, "quolex.new", copy), SystemError::kNone);
    const int result = [&] {
      if (auto error = runtime::files::detail::beginTwin(original, originalInfo, copy)) {
        return runtime::valueOf(*error);
      }
      size_t written = 0;
      EXPECT_EQ(system.write(copy, "kept\r\n", 6, written), SystemError::kNone);
      if (auto error = runtime::files::detail::completeTwin(original, originalInfo, copy)) {
        return runtime::valueOf(*error);
      }
      return 0;
    }();
    EXPECT_EQ(system.close(copy), SystemError::kNone);
    EXPECT_EQ(system.close(original), SystemError::kNone);
    EXPECT_EQ(system.close(directory), SystemError::kNone);
    return result;
  }

  // Fails every call of `kind` on an attribute whose name starts with
  // `prefix` (any attribute when it is empty).
  void fail(FileCall kind, SystemError error, std::string prefix = {}) {
    system.fault = [=](FileCall call, int, const std::string& name) {
      return call == kind && name.compare(0, prefix.size(), prefix) == 0 ? error
                                                                         : SystemError::kNone;
    };
  }

  MemoryPlatform system;
};

// Everything the old log has, in every namespace; the new file inherits an
// ACL and a flag from the directory that the old log lacks.
void giveEverything(Replacement& r) {
  r.system.addAttribute("quolex.log", "user.origin", std::string("mail\0x", 6));
  r.system.addAttribute("quolex.log", "trusted.index", "7");
  r.system.addAttribute("quolex.log", "security.selinux", "system_u:object_r:var_log_t:s0");
  r.system.addAttribute("quolex.log", "system.posix_acl_access", "user:nobody:rw");
  r.system.addAttribute("quolex.log", "security.capability", "net_raw");
  r.system.addInodeFlags("quolex.log", flags::kNoDump | flags::kNoAccessTime);
  r.system.inheritedAttributes = {{"system.posix_acl_access", "user:mail:rwx"},
                                  {"user.directory", "default"}};
  r.system.inheritedFlags = flags::kSynchronous | kOwnBit;
}

TEST(FileTwin, TheNewFileGetsEveryDetailAndNothingElse) {
  for (const uint32_t mode : {0640u, 04755u, 02775u, 01644u}) {
    SCOPED_TRACE(mode);
    Replacement r(mode);
    giveEverything(r);
    ASSERT_EQ(r.run(), 0);
    EXPECT_EQ(r.system.attributes("quolex.new"), r.system.attributes("quolex.log"));
    EXPECT_EQ(r.system.inodeFlags("quolex.new"), flags::kNoDump | flags::kNoAccessTime | kOwnBit);
    const runtime::FileInfo copy = *r.system.info("quolex.new");
    EXPECT_EQ(copy.mode, mode);
    EXPECT_EQ(copy.owner, kOriginalOwner);
    EXPECT_EQ(copy.group, kOriginalGroup);
  }
}

// A run as the log's owner: its write clears the set-id bits, which come
// back at the end; the attributes it cannot see are no business of its.
TEST(FileTwin, TheOwnerGetsTheSetIdBitsBack) {
  for (const uint32_t mode : {04755u, 02775u, 06755u}) {
    SCOPED_TRACE(mode);
    Replacement r(mode, 1000, 1000);
    r.system.user = r.system.group = 1000;
    r.system.addAttribute("quolex.log", "user.origin", "mail");
    r.system.addAttribute("quolex.log", "system.posix_acl_access", "user:nobody:rw");
    ASSERT_EQ(r.run(), 0);
    EXPECT_EQ(r.system.info("quolex.new")->mode, mode);
    EXPECT_EQ(r.system.attributes("quolex.new"), r.system.attributes("quolex.log"));
  }
}

// Each detail the system will not give the new file stops the run; where
// the file system keeps no such thing at all, there is nothing to give.
TEST(FileTwin, WhatCannotBeGivenIsARefusal) {
  struct Case {
    const char* what;
    void (*arrange)(Replacement&);
    int error;
  };
  const Case cases[] = {
      {"a new owner refused",
       [](Replacement& r) { r.fail(FileCall::kSetOwner, SystemError::kAccessDenied); }, 70},
      {"an attribute refused",
       [](Replacement& r) { r.fail(FileCall::kSetAttribute, SystemError::kAccessDenied, "user."); },
       70},
      {"an attribute the file system will not take (invalid)",
       [](Replacement& r) { r.fail(FileCall::kSetAttribute, SystemError::kInvalid, "trusted."); },
       70},
      {"no room for an attribute",
       [](Replacement& r) { r.fail(FileCall::kSetAttribute, SystemError::kNoSpace, "user."); }, 61},
      {"an attribute the new file was given cannot go",
       [](Replacement& r) {
         r.fail(FileCall::kRemoveAttribute, SystemError::kAccessDenied, "user.directory");
       },
       70},
      {"flags refused",
       [](Replacement& r) { r.fail(FileCall::kSetInodeFlags, SystemError::kAccessDenied); }, 70},
      {"flags the file system will not take",
       [](Replacement& r) { r.fail(FileCall::kSetInodeFlags, SystemError::kNotSupported); }, 70},
      {"the mode refused",
       [](Replacement& r) { r.fail(FileCall::kSetMode, SystemError::kAccessDenied); }, 70},
      {"the capability refused after the write",
       [](Replacement& r) {
         r.fail(FileCall::kSetAttribute, SystemError::kAccessDenied, "security.capability");
       },
       70},
      {"an attribute of the old log unreadable",
       [](Replacement& r) { r.fail(FileCall::kGetAttribute, SystemError::kIo, "user."); }, 57},
      {"an immutable log",
       [](Replacement& r) { r.system.addInodeFlags("quolex.log", flags::kImmutable); }, 75},
      {"an append-only log",
       [](Replacement& r) { r.system.addInodeFlags("quolex.log", flags::kAppendOnly); }, 75},
      {"a namespace the file system does not keep",
       [](Replacement& r) { r.fail(FileCall::kSetAttribute, SystemError::kNotSupported, "user."); },
       0},
      {"a file system without attributes",
       [](Replacement& r) {
         r.system.keepsAttributes = false;
         r.system.inheritedAttributes.clear();
       },
       0},
      {"a file system without inode flags",
       [](Replacement& r) { r.system.keepsInodeFlags = false; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Replacement r;
    giveEverything(r);
    c.arrange(r);
    EXPECT_EQ(r.run(), c.error);
  }
}

// A log without an ACL gets none, whatever the directory's default ACL
// gave the new file; when that ACL cannot go, the run stops.
TEST(FileTwin, TheDirectorysDefaultAclNeverApplies) {
  for (const bool removable : {true, false}) {
    SCOPED_TRACE(removable);
    Replacement r;
    r.system.addAttribute("quolex.log", "user.origin", "mail");
    r.system.inheritedAttributes = {{"system.posix_acl_access", "user:mail:rwx"}};
    if (!removable) r.fail(FileCall::kRemoveAttribute, SystemError::kAccessDenied);
    EXPECT_EQ(r.run(), removable ? 0 : 70);
    if (removable) {
      EXPECT_EQ(r.system.attributes("quolex.new"),
                (std::map<std::string, std::string>{{"user.origin", "mail"}}));
    }
  }
}

// A run as the owner cannot set a security label: when the system gave the
// new file that label already, there is nothing to set.
TEST(FileTwin, ALabelTheNewFileHasAlreadyNeedsNoPower) {
  for (const bool given : {true, false}) {
    SCOPED_TRACE(given);
    Replacement r(0640, 1000, 1000);
    r.system.user = r.system.group = 1000;
    r.system.addAttribute("quolex.log", "security.selinux", "user_u:object_r:mail_t:s0");
    if (given) r.system.inheritedAttributes = {{"security.selinux", "user_u:object_r:mail_t:s0"}};
    EXPECT_EQ(r.run(), given ? 0 : 70);
  }
}

// The system drops a set-group-id bit for a group the run is not in
// without a word: the check after the mode finds it.
TEST(FileTwin, ASetIdBitTheSystemDropsIsARefusal) {
  Replacement r(02775, 1000, 50);
  r.system.user = r.system.group = 1000;
  EXPECT_EQ(r.run(), 70);
  EXPECT_EQ(r.system.info("quolex.new")->mode, 0775u);
}

// Only what differs is changed: a run that may change nothing still makes
// a twin of a log that is like a new file of its own.
TEST(FileTwin, NothingDifferentNothingChanged) {
  Replacement r(0600, 1000, 1000);
  r.system.user = r.system.group = 1000;
  r.system.fault = [](FileCall call, int, const std::string&) {
    const bool changes = call == FileCall::kSetOwner || call == FileCall::kSetMode ||
                         call == FileCall::kSetAttribute || call == FileCall::kRemoveAttribute ||
                         call == FileCall::kSetInodeFlags;
    return changes ? SystemError::kAccessDenied : SystemError::kNone;
  };
  EXPECT_EQ(r.run(), 0);
}

}  // namespace
}  // namespace testing_support
