// Files and directories: everything the run-time does on handles and
// names, with their details, extended attributes, inode flags, leases and
// locks. The largest part of the platform, and the only one the files
// component reads and writes through; the others are the terminal, the
// clock and the processes (terminal.h, clock.h, processes.h).
//
// Handles are the system's file descriptors. Names of files are looked up
// in a directory open on a handle from openDirectory(); an absolute name
// ignores the handle. No call follows a symbolic link in the last
// component of a name. Calls that can fail return a SystemError: the
// system's own error codes never leave the platform layer, and turning a
// SystemError into a run-time error is the caller's job.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "system_error.h"

namespace runtime {

// A lease on an open file: the system tells the holder, and makes the
// opener wait a while, when another process opens the file for writing
// (a read lease) or at all (a write lease).
enum class Lease : uint8_t { kNone, kRead, kWrite };

enum class FileKind : uint8_t { kRegular, kDirectory, kLink, kOther };

struct FileInfo {
  FileKind kind = FileKind::kOther;
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  uint32_t mode = 0;  // permission bits
  uint32_t owner = 0;
  uint32_t group = 0;
  uint64_t links = 1;         // names the file has
  int64_t modifiedNanos = 0;  // last change of its data, in ns since 1970

  [[nodiscard]] bool isRegular() const { return kind == FileKind::kRegular; }
  [[nodiscard]] bool isDirectory() const { return kind == FileKind::kDirectory; }
  [[nodiscard]] bool sameFileAs(const FileInfo& other) const {
    return device == other.device && inode == other.inode;
  }
};

// The flags of an inode that a file's owner may set on it, with the bits
// Linux gives them (chattr's letters in the comments). A file system keeps
// only some of them; bits not named here are its own business.
namespace inode_flags {
constexpr uint32_t kSecureDelete = 0x00000001;   // s
constexpr uint32_t kUndelete = 0x00000002;       // u
constexpr uint32_t kCompress = 0x00000004;       // c
constexpr uint32_t kSynchronous = 0x00000008;    // S
constexpr uint32_t kImmutable = 0x00000010;      // i, the superuser's alone
constexpr uint32_t kAppendOnly = 0x00000020;     // a, the superuser's alone
constexpr uint32_t kNoDump = 0x00000040;         // d
constexpr uint32_t kNoAccessTime = 0x00000080;   // A
constexpr uint32_t kNoCompress = 0x00000400;     // m
constexpr uint32_t kDataJournal = 0x00004000;    // j
constexpr uint32_t kNoTailMerge = 0x00008000;    // t
constexpr uint32_t kNoCopyOnWrite = 0x00800000;  // C, only while the file is empty
}  // namespace inode_flags

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Directories.
  virtual SystemError openDirectory(const std::string& path, int& handle) = 0;
  // Makes the directory's entries (names made, renamed, removed) durable.
  virtual SystemError syncDirectory(int directory) = 0;
  virtual SystemError currentDirectory(std::string& path) = 0;
  virtual SystemError listDirectory(int directory, const std::string& name,
                                    std::vector<std::string>& names) = 0;
  // The directory's name as it is now, wherever it was moved.
  virtual SystemError directoryPath(int directory, std::string& path) = 0;
  // Takes the run's own lock on the directory, held until its handle is
  // closed; kWouldBlock, at once, when another run holds it.
  virtual SystemError lockDirectory(int directory) = 0;

  // Opening and making files.
  // Opens without waiting, even on a pipe or a device; reads then wait as
  // usual.
  virtual SystemError openForReading(int directory, const std::string& name, int& handle) = 0;
  // Opens a file for writing, creating it when it is missing; never cuts
  // an existing one.
  virtual SystemError openForWriting(int directory, const std::string& name, int& handle) = 0;
  // Creates a new file, open for reading and writing, readable and
  // writable by its owner only; kExists when the name is taken, by a link
  // or anything else.
  virtual SystemError createExclusive(int directory, const std::string& name, int& handle) = 0;
  // Creates a new file in the directory that has no name yet, open for
  // reading and writing, readable and writable by its owner only: no other
  // process can open it until linkUnnamed() names it, and it goes with its
  // last handle until then. kNotSupported where the file system cannot.
  virtual SystemError createUnnamed(int directory, int& handle) = 0;
  // Gives the file from createUnnamed() the name `name` in `directory`;
  // kExists when the name is taken.
  virtual SystemError linkUnnamed(int handle, int directory, const std::string& name) = 0;
  // Another handle on the same open file, sharing its offset and leases.
  virtual SystemError duplicate(int handle, int& copy) = 0;
  virtual SystemError close(int handle) = 0;

  // Data.
  virtual SystemError read(int handle, char* buffer, size_t size, size_t& got) = 0;
  virtual SystemError write(int handle, const char* data, size_t size, size_t& written) = 0;
  // Reads at `offset`, leaving the handle's own offset alone.
  virtual SystemError readAt(int handle, uint64_t offset, char* buffer, size_t size,
                             size_t& got) = 0;
  // Where the next read or write on the handle lands.
  virtual SystemError offsetOf(int handle, uint64_t& offset) = 0;
  // Makes the next read or write on the handle land at `offset`.
  virtual SystemError moveTo(int handle, uint64_t offset) = 0;
  // Cuts the file to `length` bytes; the next write lands there.
  virtual SystemError truncate(int handle, uint64_t length) = 0;
  // From now on every write on the open file lands at its end, wherever
  // the handle's offset stands.
  virtual SystemError appendOnly(int handle) = 0;
  // Copies up to `size` bytes of the file behind `from`, at `offset` (its
  // handle's own offset stays), to where the next write on `to` lands,
  // within the system: a file system that shares blocks between files may
  // share them. `copied` may fall short. kNotSupported when the system
  // cannot copy between the two.
  virtual SystemError copyRange(int from, uint64_t offset, int to, size_t size, size_t& copied) = 0;
  // Makes the `size` bytes of the file behind `from` at `offset` the bytes
  // of `to` at `toOffset` by sharing their blocks, all of them or none;
  // the offsets and the size are multiples of the file system's block, and
  // neither handle's offset moves. kNotSupported when the file system
  // shares no blocks between the two files, kInvalid when the source holds
  // fewer bytes.
  virtual SystemError shareRange(int from, uint64_t offset, int to, uint64_t toOffset,
                                 uint64_t size) = 0;
  virtual SystemError sync(int handle) = 0;
  // Asks the system to start writing the range to the disk now, without
  // waiting for it; a hint that may do nothing.
  virtual void startWriteback(int handle, uint64_t offset, uint64_t length) = 0;

  // Details.
  virtual SystemError fileInfo(int directory, const std::string& name, FileInfo& info) = 0;
  virtual SystemError handleInfo(int handle, FileInfo& info) = 0;
  virtual SystemError setOwner(int handle, uint32_t owner, uint32_t group) = 0;
  virtual SystemError setMode(int handle, uint32_t mode) = 0;
  // Whether the file system makes up the permission bits itself (a file
  // system in user space, which maps them from what its volume or server
  // keeps), so that a mode that was set may read back otherwise.
  virtual bool mapsPermissions(int handle) = 0;
  // Extended attributes of the file open on `handle`, by their full names:
  // "user.origin", "trusted.*" (seen only by the superuser), "security.*"
  // labels, and "system.posix_acl_access", which holds the access ACL.
  // The names are those of every namespace the process may see; values are
  // raw bytes. kNotSupported where the file system keeps no attributes (or
  // none of that namespace), kNotFound when the file has no attribute of
  // that name.
  virtual SystemError listAttributes(int handle, std::vector<std::string>& names) = 0;
  virtual SystemError getAttribute(int handle, const std::string& name, std::string& value) = 0;
  virtual SystemError setAttribute(int handle, const std::string& name, std::string_view value) = 0;
  virtual SystemError removeAttribute(int handle, const std::string& name) = 0;
  // The inode's flags (see inode_flags); kNotSupported where the file system
  // has none.
  virtual SystemError getInodeFlags(int handle, uint32_t& flags) = 0;
  virtual SystemError setInodeFlags(int handle, uint32_t flags) = 0;

  // Names.
  virtual SystemError remove(int directory, const std::string& name) = 0;
  // kExists, with nothing changed, when `to` exists.
  virtual SystemError renameNoReplace(int directory, const std::string& from,
                                      const std::string& to) = 0;
  // Replaces `to` in one step, so that the name never goes missing.
  virtual SystemError renameReplace(int directory, const std::string& from,
                                    const std::string& to) = 0;
  // Swaps the two names' files in one step. kNotSupported, with nothing
  // changed, where the file system cannot.
  virtual SystemError renameExchange(int directory, const std::string& first,
                                     const std::string& second) = 0;
  // A second name for the file; kExists when `to` is taken, kNotSupported
  // where the file system has no hard links.
  virtual SystemError link(int directory, const std::string& from, const std::string& to) = 0;

  // Leases. kWouldBlock when another process has the file open in a way
  // the lease excludes; kNotSupported where the file system has none,
  // kAccessDenied for a file the run neither owns nor may lease; any other
  // error is the call's own.
  virtual SystemError takeLease(int handle, Lease lease) = 0;
  // Watches the lease held on the handle: when another process's open
  // breaks it, it is let go at once, so that the opener does not wait, and
  // the break is noted. One handle is watched at a time.
  virtual SystemError watchLease(int handle) = 0;
  // Whether the watched lease was broken (or was no longer held when the
  // watch began); ends the watch.
  virtual bool leaseBroken(int handle) = 0;
  // The lease held now: while another process's open breaks it, the lease
  // it is being broken down to.
  virtual Lease leaseHeld(int handle) = 0;
  virtual void releaseLease(int handle) = 0;
};

// The file system in use (see platform.h for how tests replace it).
FileSystem& fileSystem();

// The POSIX one.
FileSystem& posixFileSystem();

}  // namespace runtime
