// A whole system in memory for tests: a few directories and files, handles
// on them, a console that captures what is written, a settable date. No
// call reaches the real system.
//
// Files keep extended attributes and inode flags, with the rules of the
// system that matter to a copy of a file's details: trusted.* is seen and
// security.* and trusted.* are set by the superuser alone; a write removes
// security.capability and, by anyone else, the set-id bits; a change of
// owner removes security.capability and the set-user-id bit (and the
// set-group-id bit of a file its group may run); anyone else's change of
// mode drops the set-group-id bit of a file not in the run's group. An
// ACL is a value like any other here: it does not touch the mode.
//
// Every change it makes to a file or a directory, and every sync, is
// recorded in order, with what that sync made durable: a file's data since
// its last sync(), and a directory's names made, moved or removed since its
// last syncDirectory(), are not. A test can then build each state a crash
// at any moment of a run could leave on the disk.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/platform/platform.h"
#include "support/test_platform.h"

namespace testing_support {

// A directory's names and the inodes they stand for.
using DirectoryEntries = std::map<std::string, uint64_t>;

// One change the system made, or one sync, as it was made.
struct FileOperation {
  enum class Kind : uint8_t {
    kCreate,           // `name` made in `directory` for the new file `inode`
    kWrite,            // `length` bytes at `offset` of `inode`
    kTruncate,         // `inode` cut or extended to `length`
    kSetOwner,         // of `inode`
    kSetMode,          // of `inode`
    kSync,             // `inode`'s data is durable: `data`
    kRenameNoReplace,  // `name` to `to`, in `directory`; `inode` is the file moved
    kRenameReplace,    // the same, over whatever `to` named
    kRenameExchange,   // `name` and `to` swap their files; `inode` was `name`'s
    kLink,             // `to` made for the file `inode` that `name` holds
    kRemove,           // `name` from `directory`; `inode` is the file it named
    kSyncDirectory,    // `directory`'s names are durable: `entries`
    kSetAttribute,     // the extended attribute `name` of `inode` set to `data`
    kRemoveAttribute,  // the extended attribute `name` of `inode` removed
    kSetInodeFlags,    // of `inode`, to `length`
  };

  explicit FileOperation(Kind what) : kind(what) {}

  Kind kind;
  uint64_t directory = 0;  // the inode of the directory whose names change or are synced
  uint64_t inode = 0;
  uint64_t toInode = 0;  // kRenameExchange: the file `to` named
  std::string name;
  std::string to;
  uint64_t offset = 0;
  uint64_t length = 0;
  std::string data;          // kSync, kSetAttribute
  DirectoryEntries entries;  // kSyncDirectory

  [[nodiscard]] bool changesNames() const {
    return kind == Kind::kCreate || kind == Kind::kRenameNoReplace ||
           kind == Kind::kRenameReplace || kind == Kind::kRenameExchange || kind == Kind::kLink ||
           kind == Kind::kRemove;
  }
  // One line for failure messages, e.g. "rename quolex.log -> quolex.bak".
  [[nodiscard]] std::string describe() const;
};

// What the disk holds for certain at one moment: each file's data as of its
// last sync, each directory's names as of its last sync.
struct DurableImage {
  std::map<uint64_t, std::string> data;              // by inode
  std::map<uint64_t, DirectoryEntries> directories;  // by inode
};

class MemoryPlatform : public runtime::FileSystem,
                       public runtime::Terminal,
                       public runtime::Clock,
                       public runtime::Processes {
 public:
  // An empty working directory at `path`, absolute, made with its parents.
  explicit MemoryPlatform(const std::string& path = "/logs");
  MemoryPlatform(const MemoryPlatform&) = delete;
  MemoryPlatform& operator=(const MemoryPlatform&) = delete;

  // Before a run: a file in the working directory, already durable, data
  // and name; not recorded. Returns its inode.
  uint64_t addFile(const std::string& name, const std::string& data, uint32_t mode = 0644,
                   uint32_t owner = 1000, uint32_t group = 1000);

  // Before a run: an extended attribute, or inode flags, of a file in the
  // working directory; not recorded.
  void addAttribute(const std::string& file, const std::string& name, const std::string& value);
  void addInodeFlags(const std::string& file, uint32_t flags);
  // During a run: another process's write at the end of the file under
  // `name`, which it does not sync; not recorded, since the run did not
  // make it.
  void appendTo(const std::string& name, const std::string& data);

  // After a run, or during one.
  [[nodiscard]] uint64_t workingDirectoryInode() const { return workingDirectory_; }
  // The names in the working directory, in order, without "." and "..".
  [[nodiscard]] std::vector<std::string> names() const;
  // The data of the regular file under `name` in the working directory.
  [[nodiscard]] std::optional<std::string> contents(const std::string& name) const;
  [[nodiscard]] std::optional<runtime::FileInfo> info(const std::string& name) const;
  // All the extended attributes of the file under `name`, whoever may see
  // them, and its inode flags.
  [[nodiscard]] std::map<std::string, std::string> attributes(const std::string& name) const;
  [[nodiscard]] uint32_t inodeFlags(const std::string& name) const;
  [[nodiscard]] const std::vector<FileOperation>& operations() const { return operations_; }
  [[nodiscard]] DurableImage durable() const;
  // Handles still open on files (directories not counted).
  [[nodiscard]] int openFileHandles() const;
  // The inode open on `handle`, 0 for none; a look for the test, which no
  // fault reaches.
  [[nodiscard]] uint64_t inodeOf(int handle);

  // What the system reports, and what the run wrote to the console.
  runtime::CalendarDate date{2024, 3, 15};
  uint32_t user = 1000;  // the run's user and group: new files get them
  uint32_t group = 1000;
  int stopSignal = 0;
  std::string output;
  // What every file made starts with, as a directory's default ACL or the
  // system's security policy gives it.
  std::map<std::string, std::string> inheritedAttributes;
  uint32_t inheritedFlags = 0;
  // Whether the file system keeps extended attributes and inode flags at
  // all: calls of those it does not keep are kNotSupported.
  bool keepsAttributes = true;
  bool keepsInodeFlags = true;
  // Fails a file call, as TestPlatform's hook does: given the call, its
  // handle (the directory's for calls by name, -1 when there is none) and
  // the name, the error to fail with, or kNone. A failed call changes
  // nothing, but close, which releases the handle all the same.
  std::function<runtime::SystemError(FileCall call, int handle, const std::string& name)> fault;

  runtime::CalendarDate today() override { return date; }
  runtime::SystemError prepareProcess() override { return runtime::SystemError::kNone; }
  int pendingStop() override { return stopSignal; }
  bool isTerminal(int) override { return false; }
  int terminalColumns() override { return 80; }
  void writeOutput(std::string_view bytes) override { output.append(bytes); }
  void waitForKey() override {}

  runtime::SystemError openDirectory(const std::string& path, int& handle) override;
  runtime::SystemError syncDirectory(int directory) override;
  runtime::SystemError currentDirectory(std::string& path) override;
  runtime::SystemError listDirectory(int directory, const std::string& name,
                                     std::vector<std::string>& names) override;
  runtime::SystemError openForReading(int directory, const std::string& name, int& handle) override;
  runtime::SystemError openForWriting(int directory, const std::string& name, int& handle) override;
  runtime::SystemError createExclusive(int directory, const std::string& name,
                                       int& handle) override;
  // Files made without a name, where `unnamedFiles` says the file system
  // has them; the name they take later is recorded as their creation.
  bool unnamedFiles = true;
  runtime::SystemError createUnnamed(int directory, int& handle) override;
  runtime::SystemError linkUnnamed(int handle, int directory, const std::string& name) override;
  runtime::SystemError read(int handle, char* buffer, size_t size, size_t& got) override;
  runtime::SystemError write(int handle, const char* data, size_t size, size_t& written) override;
  runtime::SystemError truncate(int handle, uint64_t length) override;
  runtime::SystemError sync(int handle) override;
  void startWriteback(int, uint64_t, uint64_t) override {}
  runtime::SystemError close(int handle) override;
  runtime::SystemError fileInfo(int directory, const std::string& name,
                                runtime::FileInfo& info) override;
  runtime::SystemError handleInfo(int handle, runtime::FileInfo& info) override;
  runtime::SystemError setOwner(int handle, uint32_t owner, uint32_t group) override;
  runtime::SystemError setMode(int handle, uint32_t mode) override;
  runtime::SystemError listAttributes(int handle, std::vector<std::string>& names) override;
  runtime::SystemError getAttribute(int handle, const std::string& name,
                                    std::string& value) override;
  runtime::SystemError setAttribute(int handle, const std::string& name,
                                    std::string_view value) override;
  runtime::SystemError removeAttribute(int handle, const std::string& name) override;
  runtime::SystemError getInodeFlags(int handle, uint32_t& flags) override;
  runtime::SystemError setInodeFlags(int handle, uint32_t flags) override;
  runtime::SystemError remove(int directory, const std::string& name) override;
  runtime::SystemError renameNoReplace(int directory, const std::string& from,
                                       const std::string& to) override;
  runtime::SystemError renameReplace(int directory, const std::string& from,
                                     const std::string& to) override;
  runtime::SystemError renameExchange(int directory, const std::string& first,
                                      const std::string& second) override;
  runtime::SystemError link(int directory, const std::string& from, const std::string& to) override;
  runtime::SystemError duplicate(int handle, int& copy) override;
  runtime::SystemError readAt(int handle, uint64_t offset, char* buffer, size_t size,
                              size_t& got) override;
  runtime::SystemError offsetOf(int handle, uint64_t& offset) override;
  runtime::SystemError moveTo(int handle, uint64_t offset) override;
  // Not offered: the copy goes by read and write.
  runtime::SystemError copyRange(int, uint64_t, int, size_t, size_t& copied) override {
    copied = 0;
    return runtime::SystemError::kNotSupported;
  }
  runtime::SystemError shareRange(int, uint64_t, int, uint64_t, uint64_t) override {
    return runtime::SystemError::kNotSupported;
  }
  // Leases are granted unless `leases` is false; another process's open
  // is one a test makes with breakLease.
  bool leases = true;
  runtime::SystemError takeLease(int handle, runtime::Lease lease) override;
  runtime::Lease leaseHeld(int handle) override;
  void releaseLease(int handle) override;
  // The break of a watched lease is noted when appendTo writes the file,
  // as another process's open for writing would break it.
  runtime::SystemError watchLease(int handle) override;
  bool leaseBroken(int handle) override;
  // One run's lock per directory: a second handle's lock is kWouldBlock
  // until the first handle is closed.
  runtime::SystemError lockDirectory(int directory) override;
  runtime::SystemError appendOnly(int handle) override;
  bool mapsPermissions(int) override { return false; }
  std::vector<runtime::ProcessName> writersOf(const runtime::FileInfo&) override { return {}; }
  std::vector<runtime::ProcessName> directoryLockHolders(int) override { return {}; }
  std::optional<std::string> environmentEntry(const std::string&) override { return {}; }
  int signalNumber(std::string_view) override { return 0; }
  int leaseBreakSeconds() override { return 45; }
  runtime::WriterSignal writerSignal(int, const runtime::FileInfo&, int) override {
    return {.error = runtime::SystemError::kNotFound};
  }
  runtime::SystemError signalWriter(int, const runtime::FileInfo&, int) override {
    return runtime::SystemError::kNotFound;
  }
  runtime::SystemError directoryPath(int directory, std::string& path) override;
  void pause(int) override {}

 private:
  struct Inode {
    runtime::FileKind kind = runtime::FileKind::kRegular;
    std::string data;
    std::string synced;  // the data as of the last sync
    uint32_t mode = 0;
    uint32_t owner = 0;
    uint32_t group = 0;
    DirectoryEntries entries;  // directories
    DirectoryEntries syncedEntries;
    std::map<std::string, std::string> attributes;
    uint32_t flags = 0;
  };
  struct Handle {
    uint64_t inode;
    bool reading;
    bool writing;
    // Shared by the duplicates of a handle, as the system shares an open
    // file's offset and lease.
    std::shared_ptr<uint64_t> position = std::make_shared<uint64_t>(0);
    std::shared_ptr<runtime::Lease> lease = std::make_shared<runtime::Lease>(runtime::Lease::kNone);
    std::shared_ptr<bool> append = std::make_shared<bool>(false);
  };
  // Where a name leads: the directory it is looked up in and its last
  // component, empty for the directory itself ("." or "/").
  struct Place {
    uint64_t directory;
    std::string leaf;
  };

  runtime::SystemError injected(FileCall call, int handle, const std::string& name = {});
  runtime::SystemError place(int directory, const std::string& name, Place& where) const;
  // Where two names lead, both in one directory (kNotSupported across
  // two) and neither the directory itself (kBusy).
  runtime::SystemError placePair(int directory, const std::string& first, const std::string& second,
                                 Place& one, Place& other) const;
  // The inode a name leads to, without following a link.
  runtime::SystemError lookup(int directory, const std::string& name, uint64_t& inode) const;
  Handle* findHandle(int handle);
  // Makes a directory's names durable, and records that.
  runtime::SystemError syncEntries(uint64_t directory);
  runtime::SystemError openHandle(uint64_t inode, bool reading, bool writing, int& handle);
  uint64_t makeInode(runtime::FileKind kind, uint32_t mode);
  [[nodiscard]] runtime::FileInfo infoOf(uint64_t inode) const;
  [[nodiscard]] const Inode& fileNamed(const std::string& name) const;
  // Whether the run may see, or change, the attribute `name` of `node`.
  [[nodiscard]] bool mayRead(const std::string& name) const;
  [[nodiscard]] bool mayChange(const Inode& node, const std::string& name) const;
  runtime::SystemError rename(int directory, const std::string& from, const std::string& to,
                              bool replace);

  std::map<uint64_t, Inode> inodes_;
  std::map<int, Handle> handles_;
  uint64_t root_ = 0;
  uint64_t workingDirectory_ = 0;
  std::string path_;
  uint64_t nextInode_ = 1;
  std::vector<FileOperation> operations_;
  int watched_ = -1;  // the handle whose lease is watched
  bool broken_ = false;
  std::map<uint64_t, int> locks_;  // directory inode -> the handle that holds its lock
};

}  // namespace testing_support
