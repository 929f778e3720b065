/*
 * Plays a file system in memory, with names, inodes and handles kept apart: a directory maps names
 * to inode numbers, and a handle number leads to an inode and an offset. A typical call asks the
 * fault hook first, then resolves its handle or name, checks what is allowed, changes the inode
 * and appends a FileOperation to operations_. Each inode has a live and a synced state; only sync
 * and syncDirectory copy the first to the second, and durable() returns the second. The add
 * helpers and appendTo change state directly, with no fault hook and no entry in operations_.
 */
#include "support/memory_platform.h"

#include <algorithm>

namespace testing_support {

using runtime::FileInfo;
using runtime::FileKind;
using runtime::SystemError;
using Kind = FileOperation::Kind;

namespace {

// Handle numbers are never given twice in a process, not even by two
// systems: the run-time keeps its working directory's handle from one run
// to the next, and a handle of an earlier system must be refused, never
// taken for one of this system.
int nextHandle() {
  // Counts on over all instances, so the numbers a test sees depend on what ran before it; compare
  // handles with each other, not with fixed numbers.
  static int next = 100;
  return next++;
}

std::vector<std::string> componentsOf(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  // Runs once more when start equals the size, which yields an empty part that is dropped.
  // "/a//./b/" gives "a" and "b". A ".." is kept, for place to refuse.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = end + 1;
  }
  return parts;
}

bool hasPrefix(const std::string& name, std::string_view prefix) {
  // A name shorter than the prefix compares unequal, so "trust" does not match "trusted.".
  return name.compare(0, prefix.size(), prefix) == 0;
}

constexpr std::string_view kCapability = "security.capability";
// The usual mode bits in octal. write and setOwner look at group execute to decide about
// set-group-ID: 02755 loses it and becomes 0755, while setOwner leaves 02644 as it is.
constexpr uint32_t kSetUserId = 04000;
constexpr uint32_t kSetGroupId = 02000;
constexpr uint32_t kGroupRuns = 00010;

}  // namespace

std::string FileOperation::describe() const {
  // Added to every text but the directory sync's, so that operations on one file can be followed
  // through renames. A rename reads "rename a -> b (inode 5)".
  const std::string file = " (inode " + std::to_string(inode) + ")";
  switch (kind) {
    case Kind::kCreate: return "create " + name + file;
    case Kind::kWrite:
      return "write " + std::to_string(length) + " bytes at " + std::to_string(offset) + file;
    case Kind::kTruncate: return "truncate to " + std::to_string(length) + file;
    case Kind::kSetOwner: return "set owner" + file;
    case Kind::kSetMode: return "set mode" + file;
    case Kind::kSync: return "sync, " + std::to_string(data.size()) + " bytes durable" + file;
    case Kind::kRenameNoReplace: return "rename " + name + " -> " + to + file;
    case Kind::kRenameReplace: return "rename " + name + " -> " + to + ", replacing" + file;
    case Kind::kRenameExchange: return "exchange " + name + " <-> " + to + file;
    case Kind::kLink: return "link " + name + " -> " + to + file;
    case Kind::kRemove: return "remove " + name + file;
    case Kind::kSetAttribute: return "set attribute " + name + file;
    case Kind::kRemoveAttribute: return "remove attribute " + name + file;
    // For this kind length carries the flags, not a number of bytes.
    case Kind::kSetInodeFlags: return "set inode flags to " + std::to_string(length) + file;
    case Kind::kSyncDirectory: {
      std::string text = "sync directory:";
      // Lists every entry with its inode number, as the directory stood when it was synced.
      for (const auto& [entry, node] : entries) text += " " + entry + "=" + std::to_string(node);
      return text;
    }
  }
  // Reached only by a kind outside the cases above.
  return "?";
}

// Builds each directory of the path below the root and ends with the last as the working
// directory: "/home/mail" makes root, home and mail. Entries go into both the live and the synced
// state, so the path itself is durable from the start and a test need not sync it.
MemoryPlatform::MemoryPlatform(const std::string& path) : path_(path) {
  root_ = makeInode(FileKind::kDirectory, 0755);
  workingDirectory_ = root_;
  for (const std::string& part : componentsOf(path)) {
    const uint64_t child = makeInode(FileKind::kDirectory, 0755);
    inodes_[workingDirectory_].entries[part] = child;
    inodes_[workingDirectory_].syncedEntries[part] = child;
    workingDirectory_ = child;
  }
}

// Numbers go up and are not given again here. The new inode has no name; the caller enters it in a
// directory, or leaves it unnamed as createUnnamed does. It belongs to the user and group set at
// that moment, so changing those later does not touch inodes already made.
uint64_t MemoryPlatform::makeInode(FileKind kind, uint32_t mode) {
  const uint64_t number = nextInode_++;
  Inode& node = inodes_[number];
  node.kind = kind;
  node.mode = mode;
  node.owner = user;
  node.group = group;
  return number;
}

uint64_t MemoryPlatform::addFile(const std::string& name, const std::string& data, uint32_t mode,
                                 uint32_t owner, uint32_t group) {
  const uint64_t number = makeInode(FileKind::kRegular, mode);
  Inode& node = inodes_[number];
  // Data and name are durable at once, as for a file that was there long before the test. A name
  // already in use is pointed to the new inode.
  node.data = node.synced = data;
  node.owner = owner;
  node.group = group;
  Inode& directory = inodes_[workingDirectory_];
  directory.entries[name] = directory.syncedEntries[name] = number;
  return number;
}

const MemoryPlatform::Inode& MemoryPlatform::fileNamed(const std::string& name) const {
  // Looks in the working directory as it stands now, after any renames. A missing name throws
  // std::out_of_range from at(), so a mistyped name in a test does not pass for an empty file.
  return inodes_.at(inodes_.at(workingDirectory_).entries.at(name));
}

void MemoryPlatform::addAttribute(const std::string& file, const std::string& name,
                                  const std::string& value) {
  // Ignores keepsAttributes and mayChange, so a test can plant attributes that its user could not
  // set through a handle.
  inodes_.at(inodes_.at(workingDirectory_).entries.at(file)).attributes[name] = value;
}

void MemoryPlatform::addInodeFlags(const std::string& file, uint32_t flags) {
  // Flags are added to those already there; this helper cannot clear one.
  inodes_.at(inodes_.at(workingDirectory_).entries.at(file)).flags |= flags;
}

std::map<std::string, std::string> MemoryPlatform::attributes(const std::string& name) const {
  return fileNamed(name).attributes;
}

uint32_t MemoryPlatform::inodeFlags(const std::string& name) const { return fileNamed(name).flags; }

void MemoryPlatform::appendTo(const std::string& name, const std::string& data) {
  const uint64_t inode = inodes_.at(workingDirectory_).entries.at(name);
  // Changes only the live data, so durable() does not show these bytes until a sync. The offset of
  // an open handle stays where it was.
  inodes_.at(inode).data += data;
  // The writer's open broke a watched read lease, which was let go at once.
  if (Handle* open = findHandle(watched_); open != nullptr && open->inode == inode) {
    // Only a read lease is dropped here. A lease of another kind stays held, and leaseBroken then
    // tells the caller that somebody wants the file.
    if (*open->lease == runtime::Lease::kRead) *open->lease = runtime::Lease::kNone;
    broken_ = true;
  }
}

std::vector<std::string> MemoryPlatform::names() const {
  std::vector<std::string> result;
  // Entries only; unlike listDirectory, there is no "." or "..".
  for (const auto& [name, node] : inodes_.at(workingDirectory_).entries) result.push_back(name);
  return result;
}

std::optional<std::string> MemoryPlatform::contents(const std::string& name) const {
  const DirectoryEntries& entries = inodes_.at(workingDirectory_).entries;
  const auto entry = entries.find(name);
  // A missing name gives an empty optional, an empty file an empty string; a directory or link
  // gives no contents either.
  if (entry == entries.end()) return std::nullopt;
  const Inode& node = inodes_.at(entry->second);
  if (node.kind != FileKind::kRegular) return std::nullopt;
  return node.data;
}

std::optional<FileInfo> MemoryPlatform::info(const std::string& name) const {
  const DirectoryEntries& entries = inodes_.at(workingDirectory_).entries;
  const auto entry = entries.find(name);
  if (entry == entries.end()) return std::nullopt;
  return infoOf(entry->second);
}

DurableImage MemoryPlatform::durable() const {
  DurableImage image;
  // What would be left after a crash now. Inodes are listed whether or not a synced directory
  // names them: a file synced before its directory has its data here but no name in directories,
  // so a check must start from the names.
  for (const auto& [number, node] : inodes_) {
    if (node.kind == FileKind::kDirectory) {
      image.directories[number] = node.syncedEntries;
    } else {
      image.data[number] = node.synced;
    }
  }
  return image;
}

int MemoryPlatform::openFileHandles() const {
  // Counts what is still open on anything but a directory, each duplicate separately, so a test
  // can see handles that were never closed.
  return static_cast<int>(std::count_if(handles_.begin(), handles_.end(), [this](const auto& h) {
    return inodes_.at(h.second.inode).kind != FileKind::kDirectory;
  }));
}

SystemError MemoryPlatform::injected(FileCall call, int handle, const std::string& name) {
  // With no hook set, nothing fails. Callers ask before they look at the handle, so the hook also
  // sees calls with unknown handles; a returned error ends the call before it changes anything,
  // except in close.
  return fault ? fault(call, handle, name) : SystemError::kNone;
}

// Finds the directory that holds the last component, without asking whether that component exists.
// "sub/box" from a handle on the working directory gives the inode of sub and the leaf "box"; "/"
// and "." give the directory itself and an empty leaf, which every caller must handle. where is
// written only on success.
SystemError MemoryPlatform::place(int directory, const std::string& name, Place& where) const {
  if (name.empty()) return SystemError::kNotFound;
  uint64_t at = root_;
  // An absolute name starts at the root, and the directory handle is then not looked at, even if
  // it is unknown.
  if (name[0] != '/') {
    const auto handle = handles_.find(directory);
    if (handle == handles_.end()) return SystemError::kInvalid;
    at = handle->second.inode;
  }
  // The handle may be on a file, which cannot be the start of a path.
  if (inodes_.at(at).kind != FileKind::kDirectory) return SystemError::kNotDirectory;
  std::vector<std::string> parts = componentsOf(name);
  for (const std::string& part : parts) {
    if (part == "..") return SystemError::kInvalid;  // the run-time resolves these itself
  }
  std::string leaf;
  if (!parts.empty()) {
    leaf = parts.back();
    parts.pop_back();
  }
  for (const std::string& part : parts) {
    const DirectoryEntries& entries = inodes_.at(at).entries;
    const auto entry = entries.find(part);
    if (entry == entries.end()) return SystemError::kNotFound;
    at = entry->second;
    // A link in the middle of a path ends here as well, since links are not followed.
    if (inodes_.at(at).kind != FileKind::kDirectory) return SystemError::kNotDirectory;
  }
  where = {at, leaf};
  return SystemError::kNone;
}

SystemError MemoryPlatform::placePair(int directory, const std::string& first,
                                      const std::string& second, Place& one, Place& other) const {
  // The first name's error wins when both are bad. Whether the names exist is left to the caller,
  // as the target of a rename or link may well be absent.
  if (SystemError error = place(directory, first, one); error != SystemError::kNone) return error;
  if (SystemError error = place(directory, second, other); error != SystemError::kNone)
    return error;
  // An empty leaf means the starting directory itself, which has no entry here that could be
  // moved.
  if (one.leaf.empty() || other.leaf.empty()) return SystemError::kBusy;
  // Names move within one directory here; that is all a run asks for.
  if (one.directory != other.directory) return SystemError::kNotSupported;
  return SystemError::kNone;
}

SystemError MemoryPlatform::lookup(int directory, const std::string& name, uint64_t& inode) const {
  Place where;
  if (SystemError error = place(directory, name, where); error != SystemError::kNone) return error;
  // The name was the directory itself, such as ".", so there is no entry to look for.
  if (where.leaf.empty()) {
    inode = where.directory;
    return SystemError::kNone;
  }
  const DirectoryEntries& entries = inodes_.at(where.directory).entries;
  const auto entry = entries.find(where.leaf);
  if (entry == entries.end()) return SystemError::kNotFound;
  // May be the inode of a link: the link itself is the answer, not what it points to. openHandle
  // refuses it, while fileInfo describes it.
  inode = entry->second;
  return SystemError::kNone;
}

uint64_t MemoryPlatform::inodeOf(int handle) {
  const Handle* open = findHandle(handle);
  // 0 stands for an unknown handle.
  return open == nullptr ? 0 : open->inode;
}

MemoryPlatform::Handle* MemoryPlatform::findHandle(int handle) {
  const auto found = handles_.find(handle);
  // The pointer leads into handles_, so it must not be used after that handle has been closed.
  return found == handles_.end() ? nullptr : &found->second;
}

SystemError MemoryPlatform::openHandle(uint64_t inode, bool reading, bool writing, int& handle) {
  const Inode& node = inodes_.at(inode);
  if (node.kind == FileKind::kLink) return SystemError::kIsLink;  // never followed
  // Directories open for reading only; their handles serve as starting points for names and for
  // syncs and locks.
  if (node.kind == FileKind::kDirectory && writing) return SystemError::kIsDirectory;
  handle = nextHandle();
  // Each open gets its own offset, append setting and lease; only duplicate makes two handles
  // share them.
  handles_.emplace(handle, Handle{inode, reading, writing});
  return SystemError::kNone;
}

FileInfo MemoryPlatform::infoOf(uint64_t inode) const {
  const Inode& node = inodes_.at(inode);
  FileInfo info;
  info.kind = node.kind;
  // One device for all inodes, so two infos are of the same file exactly when their inode numbers
  // match.
  info.device = 1;
  info.inode = inode;
  info.size = node.data.size();
  info.mode = node.mode;
  info.owner = node.owner;
  info.group = node.group;
  info.links = 0;
  // Counts names by going through every directory: a file with two links gives 2, one that was
  // removed while open or is still unnamed gives 0. "." and ".." are not stored, so a directory
  // below the root gives 1.
  for (const auto& [number, other] : inodes_) {
    for (const auto& [name, target] : other.entries) info.links += target == inode ? 1 : 0;
  }
  return info;
}

SystemError MemoryPlatform::openDirectory(const std::string& path, int& handle) {
  if (SystemError error = injected(FileCall::kOpenDirectory, -1, path); error != SystemError::kNone)
    return error;
  uint64_t inode = 0;
  // A relative path starts at the working directory, as the system's does.
  const int here = nextHandle();
  // A handle made only for this lookup, because place starts relative names from a handle.
  handles_.emplace(here, Handle{workingDirectory_, true, false});
  const SystemError error = lookup(here, path, inode);
  // Taken away before the error is looked at, so it is gone on the failing path too.
  handles_.erase(here);
  if (error != SystemError::kNone) return error;
  if (inodes_.at(inode).kind != FileKind::kDirectory) return SystemError::kNotDirectory;
  return openHandle(inode, true, false, handle);
}

SystemError MemoryPlatform::syncDirectory(int directory) {
  if (SystemError error = injected(FileCall::kSyncDirectory, directory);
      error != SystemError::kNone)
    return error;
  const Handle* handle = findHandle(directory);
  if (handle == nullptr) return SystemError::kInvalid;
  Inode& node = inodes_.at(handle->inode);
  if (node.kind != FileKind::kDirectory) return SystemError::kNotDirectory;
  return syncEntries(handle->inode);
}

// Reached from syncDirectory and from sync on a directory handle. It makes the names durable but
// not the data behind them: a new file whose own data was never synced is then durably there, and
// empty.
SystemError MemoryPlatform::syncEntries(uint64_t directory) {
  Inode& node = inodes_.at(directory);
  node.syncedEntries = node.entries;
  FileOperation done{Kind::kSyncDirectory};
  done.directory = directory;
  // A copy of all entries, so the operation still tells what was durable then after later renames.
  done.entries = node.entries;
  operations_.push_back(std::move(done));
  return SystemError::kNone;
}

SystemError MemoryPlatform::currentDirectory(std::string& path) {
  // The path just as the constructor got it; this call has no fault hook.
  path = path_;
  return SystemError::kNone;
}

SystemError MemoryPlatform::listDirectory(int directory, const std::string& name,
                                          std::vector<std::string>& names) {
  if (SystemError error = injected(FileCall::kListDirectory, directory, name);
      error != SystemError::kNone)
    return error;
  uint64_t inode = 0;
  if (SystemError error = lookup(directory, name, inode); error != SystemError::kNone) return error;
  const Inode& node = inodes_.at(inode);
  if (node.kind != FileKind::kDirectory) return SystemError::kNotDirectory;
  // Replaces whatever the caller's list held. Both dot entries come first, as a real directory
  // read includes them, so callers must skip them.
  names = {".", ".."};
  for (const auto& [entry, number] : node.entries) names.push_back(entry);
  return SystemError::kNone;
}

SystemError MemoryPlatform::openForReading(int directory, const std::string& name, int& handle) {
  if (SystemError error = injected(FileCall::kOpenForReading, directory, name);
      error != SystemError::kNone)
    return error;
  uint64_t inode = 0;
  // A name for a directory is accepted here, and the handle then refuses read with kIsDirectory.
  if (SystemError error = lookup(directory, name, inode); error != SystemError::kNone) return error;
  return openHandle(inode, true, false, handle);
}

SystemError MemoryPlatform::openForWriting(int directory, const std::string& name, int& handle) {
  if (SystemError error = injected(FileCall::kOpenForWriting, directory, name);
      error != SystemError::kNone)
    return error;
  uint64_t inode = 0;
  const SystemError found = lookup(directory, name, inode);
  // An existing file keeps its data and opens for writing only, with the offset at 0; the caller
  // truncates or moves as it needs.
  if (found == SystemError::kNone) return openHandle(inode, false, true, handle);
  if (found != SystemError::kNotFound) return found;
  // A new file passes the fault hook a second time, as kCreateExclusive, and its handle can also
  // read. If a directory in the middle of the name was missing, place fails again with kNotFound,
  // so nothing is made.
  return createExclusive(directory, name, handle);
}

SystemError MemoryPlatform::createExclusive(int directory, const std::string& name, int& handle) {
  if (SystemError error = injected(FileCall::kCreateExclusive, directory, name);
      error != SystemError::kNone)
    return error;
  Place where;
  if (SystemError error = place(directory, name, where); error != SystemError::kNone) return error;
  if (where.leaf.empty()) return SystemError::kExists;
  // Any entry counts, also a link or a directory, so an existing name is never opened or replaced.
  if (inodes_.at(where.directory).entries.count(where.leaf) != 0) return SystemError::kExists;
  const uint64_t inode = makeInode(FileKind::kRegular, 0600);
  // Lets a test have new files begin with attributes and flags that nobody set on them, as they
  // can when a directory passes them on.
  inodes_.at(inode).attributes = inheritedAttributes;
  inodes_.at(inode).flags = inheritedFlags;
  // Only the live entry is made. Until the directory is synced, durable() does not know the name.
  inodes_.at(where.directory).entries[where.leaf] = inode;
  FileOperation done{Kind::kCreate};
  done.directory = where.directory;
  done.inode = inode;
  done.name = where.leaf;
  operations_.push_back(std::move(done));
  return openHandle(inode, true, true, handle);
}

SystemError MemoryPlatform::read(int handle, char* buffer, size_t size, size_t& got) {
  // Set before anything can fail, so a caller that looks at the count after an error finds 0.
  got = 0;
  if (SystemError error = injected(FileCall::kRead, handle); error != SystemError::kNone)
    return error;
  Handle* open = findHandle(handle);
  if (open == nullptr || !open->reading) return SystemError::kInvalid;
  const Inode& node = inodes_.at(open->inode);
  if (node.kind == FileKind::kDirectory) return SystemError::kIsDirectory;
  // The end of the file is success with got at 0. The check also keeps string::copy from throwing,
  // which it does for a start past the end.
  if (*open->position >= node.data.size()) return SystemError::kNone;
  // Copies what is left when that is less than asked: 10 bytes with the offset at 8 and a size of
  // 4 give 2.
  got = node.data.copy(buffer, size, *open->position);
  *open->position += got;
  return SystemError::kNone;
}

SystemError MemoryPlatform::write(int handle, const char* data, size_t size, size_t& written) {
  written = 0;
  if (SystemError error = injected(FileCall::kWrite, handle); error != SystemError::kNone)
    return error;
  Handle* open = findHandle(handle);
  if (open == nullptr || !open->writing) return SystemError::kInvalid;
  Inode& node = inodes_.at(open->inode);
  // A file that is written loses what would let it run with powers it was
  // given before.
  node.attributes.erase(std::string(kCapability));
  // Writes by the superuser leave the set-ID bits alone. For others set-user-ID goes, and
  // set-group-ID goes if the group may execute the file or is not the writer's: 06755 becomes
  // 0755.
  if (user != 0) {
    node.mode &= ~kSetUserId;
    if ((node.mode & kGroupRuns) != 0 || node.group != group) node.mode &= ~kSetGroupId;
  }
  std::string& bytes = node.data;
  // The offset moves to the end before each write, so bytes that appendTo added meanwhile are
  // kept, and the operation below records where the data really went.
  if (*open->append) *open->position = bytes.size();
  // Grows the file first, filling any gap with zero bytes: 3 bytes with the offset at 5 and a
  // write of 2 give 7 bytes, of which 3 and 4 are zero. replace then overwrites in place without
  // changing the length.
  if (bytes.size() < *open->position + size) bytes.resize(*open->position + size, '\0');
  bytes.replace(*open->position, size, data, size);
  FileOperation done{Kind::kWrite};
  done.inode = open->inode;
  // Taken before the offset moves on, or it would name the end of the write instead of its start.
  done.offset = *open->position;
  done.length = size;
  operations_.push_back(std::move(done));
  *open->position += size;
  // A write that succeeds is always whole; a test that needs a failure uses the fault hook.
  written = size;
  return SystemError::kNone;
}

SystemError MemoryPlatform::truncate(int handle, uint64_t length) {
  if (SystemError error = injected(FileCall::kTruncate, handle); error != SystemError::kNone)
    return error;
  Handle* open = findHandle(handle);
  if (open == nullptr || !open->writing) return SystemError::kInvalid;
  // Shortens the file, or lengthens it with zero bytes. The synced data stays as it was, so after
  // a crash the old length is back unless a sync follows. The handle's offset goes to the new end.
  inodes_.at(open->inode).data.resize(length, '\0');
  *open->position = length;
  FileOperation done{Kind::kTruncate};
  done.inode = open->inode;
  done.length = length;
  operations_.push_back(std::move(done));
  return SystemError::kNone;
}

SystemError MemoryPlatform::sync(int handle) {
  if (SystemError error = injected(FileCall::kSync, handle); error != SystemError::kNone)
    return error;
  const Handle* open = findHandle(handle);
  if (open == nullptr) return SystemError::kInvalid;
  Inode& node = inodes_.at(open->inode);
  // A directory handle syncs its names and is recorded as kSyncDirectory, just as through
  // syncDirectory.
  if (node.kind == FileKind::kDirectory) return syncEntries(open->inode);
  // Covers the data alone. The file's name becomes durable only when its directory is synced,
  // which is why a caller needs both.
  node.synced = node.data;
  FileOperation done{Kind::kSync};
  done.inode = open->inode;
  // The whole contents at this moment are kept with the operation, so later writes do not change
  // what it shows as durable.
  done.data = node.data;
  operations_.push_back(std::move(done));
  return SystemError::kNone;
}

SystemError MemoryPlatform::close(int handle) {
  // Kept instead of returned at once, since even a failing close must let go of the handle and its
  // locks. After an error the number is no longer valid, and closing it again gives kInvalid.
  const SystemError error = injected(FileCall::kClose, handle);
  // The handle is released either way, as the system releases it.
  const bool known = handles_.erase(handle) != 0;
  for (auto lock = locks_.begin(); lock != locks_.end();) {
    // erase returns the next entry, so the loop steps on only where nothing was erased. The lock
    // belongs to the handle number that took it, so closing another handle on the same directory
    // leaves it held.
    lock = lock->second == handle ? locks_.erase(lock) : std::next(lock);
  }
  if (error != SystemError::kNone) return error;
  return known ? SystemError::kNone : SystemError::kInvalid;
}

SystemError MemoryPlatform::fileInfo(int directory, const std::string& name, FileInfo& info) {
  if (SystemError error = injected(FileCall::kFileInfo, directory, name);
      error != SystemError::kNone)
    return error;
  uint64_t inode = 0;
  if (SystemError error = lookup(directory, name, inode); error != SystemError::kNone) return error;
  // For a link this is the link's own details, since lookup does not follow it.
  info = infoOf(inode);
  return SystemError::kNone;
}

SystemError MemoryPlatform::handleInfo(int handle, FileInfo& info) {
  if (SystemError error = injected(FileCall::kHandleInfo, handle); error != SystemError::kNone)
    return error;
  const Handle* open = findHandle(handle);
  if (open == nullptr) return SystemError::kInvalid;
  // Goes by inode, so it still answers after the name was moved or removed; links is then the
  // number of names left.
  info = infoOf(open->inode);
  return SystemError::kNone;
}

SystemError MemoryPlatform::setOwner(int handle, uint32_t owner, uint32_t group) {
  if (SystemError error = injected(FileCall::kSetOwner, handle); error != SystemError::kNone)
    return error;
  const Handle* open = findHandle(handle);
  if (open == nullptr) return SystemError::kInvalid;
  Inode& node = inodes_.at(open->inode);
  // Only the superuser gives a file away.
  if (user != 0 && (owner != node.owner || node.owner != user)) return SystemError::kAccessDenied;
  node.owner = owner;
  node.group = group;
  // A change of owner drops the capability and the set-ID bits, even when the superuser makes it
  // or the owner stays the same. A caller that copies all of these must set the owner first, then
  // the mode and attributes: with the mode set first, 04755 would end as 0755.
  node.attributes.erase(std::string(kCapability));
  node.mode &= ~kSetUserId;
  if ((node.mode & kGroupRuns) != 0) node.mode &= ~kSetGroupId;
  FileOperation done{Kind::kSetOwner};
  done.inode = open->inode;
  operations_.push_back(std::move(done));
  return SystemError::kNone;
}

SystemError MemoryPlatform::setMode(int handle, uint32_t mode) {
  if (SystemError error = injected(FileCall::kSetMode, handle); error != SystemError::kNone)
    return error;
  const Handle* open = findHandle(handle);
  if (open == nullptr) return SystemError::kInvalid;
  Inode& node = inodes_.at(open->inode);
  if (user != 0 && node.owner != user) return SystemError::kAccessDenied;
  // Keeps the permission and special bits only, so a mode that still carries the file type, such
  // as 0100644, is stored as 0644.
  node.mode = mode & 07777;
  // Only a member of the file's group may make it set-group-id.
  if (user != 0 && node.group != group) node.mode &= ~kSetGroupId;
  FileOperation done{Kind::kSetMode};
  done.inode = open->inode;
  operations_.push_back(std::move(done));
  return SystemError::kNone;
}

bool MemoryPlatform::mayRead(const std::string& name) const {
  // Names under "trusted." are hidden from ordinary users. Callers leave them out or answer
  // kNotFound, so such a user cannot tell a hidden attribute from a missing one.
  return user == 0 || !hasPrefix(name, "trusted.");
}

bool MemoryPlatform::mayChange(const Inode& node, const std::string& name) const {
  if (user == 0) return true;
  // Refused even to the file's owner, so the prefixes are checked before ownership.
  if (hasPrefix(name, "trusted.") || hasPrefix(name, "security.")) return false;
  return node.owner == user;
}

SystemError MemoryPlatform::listAttributes(int handle, std::vector<std::string>& names) {
  if (SystemError error = injected(FileCall::kListAttributes, handle); error != SystemError::kNone)
    return error;
  const Handle* open = findHandle(handle);
  if (open == nullptr) return SystemError::kInvalid;
  if (!keepsAttributes) return SystemError::kNotSupported;
  // Cleared only once the call is sure to succeed; on an error the caller's list is untouched.
  names.clear();
  for (const auto& [name, value] : inodes_.at(open->inode).attributes) {
    if (mayRead(name)) names.push_back(name);
  }
  return SystemError::kNone;
}

SystemError MemoryPlatform::getAttribute(int handle, const std::string& name, std::string& value) {
  if (SystemError error = injected(FileCall::kGetAttribute, handle, name);
      error != SystemError::kNone)
    return error;
  const Handle* open = findHandle(handle);
  if (open == nullptr) return SystemError::kInvalid;
  if (!keepsAttributes) return SystemError::kNotSupported;
  const auto& attributes = inodes_.at(open->inode).attributes;
  const auto found = attributes.find(name);
  // value is left as it was when the attribute is missing or hidden.
  if (found == attributes.end() || !mayRead(name)) return SystemError::kNotFound;
  value = found->second;
  return SystemError::kNone;
}

SystemError MemoryPlatform::setAttribute(int handle, const std::string& name,
                                         std::string_view value) {
  if (SystemError error = injected(FileCall::kSetAttribute, handle, name);
      error != SystemError::kNone)
    return error;
  const Handle* open = findHandle(handle);
  if (open == nullptr) return SystemError::kInvalid;
  if (!keepsAttributes) return SystemError::kNotSupported;
  Inode& node = inodes_.at(open->inode);
  if (!mayChange(node, name)) return SystemError::kAccessDenied;
  // Adds the attribute or replaces its value. The operation below carries both name and value, so
  // a test can check what was written and when.
  node.attributes[name] = std::string(value);
  FileOperation done{Kind::kSetAttribute};
  done.inode = open->inode;
  done.name = name;
  done.data = std::string(value);
  operations_.push_back(std::move(done));
  return SystemError::kNone;
}

SystemError MemoryPlatform::removeAttribute(int handle, const std::string& name) {
  if (SystemError error = injected(FileCall::kRemoveAttribute, handle, name);
      error != SystemError::kNone)
    return error;
  const Handle* open = findHandle(handle);
  if (open == nullptr) return SystemError::kInvalid;
  if (!keepsAttributes) return SystemError::kNotSupported;
  Inode& node = inodes_.at(open->inode);
  // Asked before the right to change, so a hidden attribute is reported as missing, not refused. A
  // "security." attribute is visible to an ordinary user and so gets kAccessDenied from the next
  // check.
  if (!mayRead(name) || node.attributes.count(name) == 0) return SystemError::kNotFound;
  if (!mayChange(node, name)) return SystemError::kAccessDenied;
  node.attributes.erase(name);
  FileOperation done{Kind::kRemoveAttribute};
  done.inode = open->inode;
  done.name = name;
  operations_.push_back(std::move(done));
  return SystemError::kNone;
}

SystemError MemoryPlatform::getInodeFlags(int handle, uint32_t& flags) {
  if (SystemError error = injected(FileCall::kGetInodeFlags, handle); error != SystemError::kNone)
    return error;
  const Handle* open = findHandle(handle);
  if (open == nullptr) return SystemError::kInvalid;
  // Plays a file system without inode flags; setInodeFlags gives the same answer, while the fields
  // set by addInodeFlags stay as they are.
  if (!keepsInodeFlags) return SystemError::kNotSupported;
  flags = inodes_.at(open->inode).flags;
  return SystemError::kNone;
}

SystemError MemoryPlatform::setInodeFlags(int handle, uint32_t flags) {
  if (SystemError error = injected(FileCall::kSetInodeFlags, handle); error != SystemError::kNone)
    return error;
  const Handle* open = findHandle(handle);
  if (open == nullptr) return SystemError::kInvalid;
  if (!keepsInodeFlags) return SystemError::kNotSupported;
  Inode& node = inodes_.at(open->inode);
  // Immutable and append-only are the superuser's to give or take.
  constexpr uint32_t kLocked = runtime::inode_flags::kImmutable | runtime::inode_flags::kAppendOnly;
  // The exclusive or leaves the bits that would change, so an owner may set flags that still
  // include an immutable bit already there, but may not add or drop it.
  if (user != 0 && (node.owner != user || ((node.flags ^ flags) & kLocked) != 0)) {
    return SystemError::kAccessDenied;
  }
  node.flags = flags;
  FileOperation done{Kind::kSetInodeFlags};
  done.inode = open->inode;
  // length carries the flags here, and describe reads them from there.
  done.length = flags;
  operations_.push_back(std::move(done));
  return SystemError::kNone;
}

SystemError MemoryPlatform::remove(int directory, const std::string& name) {
  if (SystemError error = injected(FileCall::kRemove, directory, name); error != SystemError::kNone)
    return error;
  Place where;
  if (SystemError error = place(directory, name, where); error != SystemError::kNone) return error;
  if (where.leaf.empty()) return SystemError::kIsDirectory;
  DirectoryEntries& entries = inodes_.at(where.directory).entries;
  const auto entry = entries.find(where.leaf);
  if (entry == entries.end()) return SystemError::kNotFound;
  if (inodes_.at(entry->second).kind == FileKind::kDirectory) return SystemError::kIsDirectory;
  FileOperation done{Kind::kRemove};
  done.directory = where.directory;
  // Read before the erase below, which makes the iterator invalid.
  done.inode = entry->second;
  done.name = where.leaf;
  // Only the live name goes. durable() still shows the old name until the directory is synced, so
  // a crash before that brings the file back.
  entries.erase(entry);  // the inode stays while a handle holds it
  operations_.push_back(std::move(done));
  return SystemError::kNone;
}

SystemError MemoryPlatform::renameNoReplace(int directory, const std::string& from,
                                            const std::string& to) {
  if (SystemError error = injected(FileCall::kRenameNoReplace, directory, from);
      error != SystemError::kNone)
    return error;
  // The two public renames differ in the fault call they report and in this last argument, so a
  // test can fail one and let the other through.
  return rename(directory, from, to, false);
}

SystemError MemoryPlatform::renameReplace(int directory, const std::string& from,
                                          const std::string& to) {
  if (SystemError error = injected(FileCall::kRenameReplace, directory, from);
      error != SystemError::kNone)
    return error;
  return rename(directory, from, to, true);
}

SystemError MemoryPlatform::rename(int directory, const std::string& from, const std::string& to,
                                   bool replace) {
  Place source;
  Place target;
  if (SystemError error = placePair(directory, from, to, source, target);
      error != SystemError::kNone)
    return error;
  DirectoryEntries& entries = inodes_.at(source.directory).entries;
  const auto moved = entries.find(source.leaf);
  if (moved == entries.end()) return SystemError::kNotFound;
  // Copied out because the erase below makes the iterator invalid.
  const uint64_t inode = moved->second;
  const auto existing = entries.find(target.leaf);
  if (existing != entries.end()) {
    if (!replace) return SystemError::kExists;
    // Nothing happens, as rename does on POSIX: both names stay and no operation is recorded. A
    // caller that wants the old name gone must remove it.
    if (existing->second == inode) return SystemError::kNone;  // two names of one file
    if (inodes_.at(existing->second).kind == FileKind::kDirectory) return SystemError::kIsDirectory;
  }
  entries.erase(source.leaf);
  // Both steps happen within one call, so no sync can catch the directory with neither name. A
  // replaced file loses this name, but handles open on it still reach its data.
  entries[target.leaf] = inode;
  FileOperation done{replace ? Kind::kRenameReplace : Kind::kRenameNoReplace};
  done.directory = source.directory;
  done.inode = inode;
  done.name = source.leaf;
  done.to = target.leaf;
  operations_.push_back(std::move(done));
  return SystemError::kNone;
}

}  // namespace testing_support

namespace testing_support {

SystemError MemoryPlatform::renameExchange(int directory, const std::string& first,
                                           const std::string& second) {
  if (SystemError error = injected(FileCall::kRenameExchange, directory, first);
      error != SystemError::kNone)
    return error;
  Place one;
  Place other;
  if (SystemError error = placePair(directory, first, second, one, other);
      error != SystemError::kNone)
    return error;
  DirectoryEntries& entries = inodes_.at(one.directory).entries;
  const auto a = entries.find(one.leaf);
  const auto b = entries.find(other.leaf);
  // Both names must exist, since an exchange creates none.
  if (a == entries.end() || b == entries.end()) return SystemError::kNotFound;
  FileOperation done{Kind::kRenameExchange};
  done.directory = one.directory;
  // Filled in before the swap: inode is the file that stood under name, and toInode the one that
  // stood under to.
  done.inode = a->second;
  done.toInode = b->second;
  done.name = one.leaf;
  done.to = other.leaf;
  // Swaps the numbers and leaves the names, so neither name is missing at any moment.
  std::swap(a->second, b->second);
  operations_.push_back(std::move(done));
  return SystemError::kNone;
}

SystemError MemoryPlatform::createUnnamed(int directory, int& handle) {
  if (SystemError error = injected(FileCall::kCreateUnnamed, directory);
      error != SystemError::kNone)
    return error;
  // Lets a test play a file system without unnamed files, so that the caller's other way of making
  // a file is run.
  if (!unnamedFiles) return SystemError::kNotSupported;
  if (findHandle(directory) == nullptr) return SystemError::kInvalid;
  const uint64_t inode = makeInode(FileKind::kRegular, 0600);
  inodes_.at(inode).attributes = inheritedAttributes;
  inodes_.at(inode).flags = inheritedFlags;
  // No create is recorded here, as there is no name yet. Writes and syncs on the inode may thus
  // stand in operations_ before its kCreate, which linkUnnamed adds.
  return openHandle(inode, true, true, handle);
}

SystemError MemoryPlatform::linkUnnamed(int handle, int directory, const std::string& name) {
  if (SystemError error = injected(FileCall::kLinkUnnamed, directory, name);
      error != SystemError::kNone)
    return error;
  const Handle* open = findHandle(handle);
  if (open == nullptr) return SystemError::kInvalid;
  Place where;
  if (SystemError error = place(directory, name, where); error != SystemError::kNone) return error;
  // An empty leaf is the directory itself, which is there already.
  if (where.leaf.empty()) return SystemError::kExists;
  DirectoryEntries& entries = inodes_.at(where.directory).entries;
  if (entries.count(where.leaf) != 0) return SystemError::kExists;
  entries[where.leaf] = open->inode;
  // Recorded as a create because this is the moment the file gets a name. The data may have been
  // synced earlier; the name still needs a directory sync.
  FileOperation done{Kind::kCreate};
  done.directory = where.directory;
  done.inode = open->inode;
  done.name = where.leaf;
  operations_.push_back(std::move(done));
  return SystemError::kNone;
}

SystemError MemoryPlatform::link(int directory, const std::string& from, const std::string& to) {
  if (SystemError error = injected(FileCall::kLink, directory, from); error != SystemError::kNone)
    return error;
  Place source;
  Place target;
  if (SystemError error = placePair(directory, from, to, source, target);
      error != SystemError::kNone)
    return error;
  DirectoryEntries& entries = inodes_.at(source.directory).entries;
  const auto linked = entries.find(source.leaf);
  if (linked == entries.end()) return SystemError::kNotFound;
  if (entries.count(target.leaf) != 0) return SystemError::kExists;
  // A second name for the same inode: a write through either shows in both, and infoOf counts one
  // link more.
  entries[target.leaf] = linked->second;
  FileOperation done{Kind::kLink};
  done.directory = source.directory;
  done.inode = linked->second;
  done.name = source.leaf;
  done.to = target.leaf;
  operations_.push_back(std::move(done));
  return SystemError::kNone;
}

SystemError MemoryPlatform::duplicate(int handle, int& copy) {
  if (SystemError error = injected(FileCall::kDuplicate, handle); error != SystemError::kNone)
    return error;
  const Handle* open = findHandle(handle);
  if (open == nullptr) return SystemError::kInvalid;
  const Handle twin = *open;
  copy = nextHandle();
  // The copy shares its offset, append setting and lease with the original, since a Handle reaches
  // these through pointers. Reading 10 bytes through one moves the other as well, as with dup.
  // Closing one leaves the other open.
  handles_.emplace(copy, twin);
  return SystemError::kNone;
}

SystemError MemoryPlatform::readAt(int handle, uint64_t offset, char* buffer, size_t size,
                                   size_t& got) {
  got = 0;
  // Asks the hook under the same call as read, so a fault set for reads hits both.
  if (SystemError error = injected(FileCall::kRead, handle); error != SystemError::kNone)
    return error;
  const Handle* open = findHandle(handle);
  if (open == nullptr || !open->reading) return SystemError::kInvalid;
  const Inode& node = inodes_.at(open->inode);
  // Leaves the handle's offset alone. An offset at or past the end gives success with got at 0,
  // and the check keeps string::copy from throwing.
  if (offset < node.data.size()) got = node.data.copy(buffer, size, offset);
  return SystemError::kNone;
}

SystemError MemoryPlatform::offsetOf(int handle, uint64_t& offset) {
  const Handle* open = findHandle(handle);
  if (open == nullptr) return SystemError::kInvalid;
  // Has no fault hook, like moveTo.
  offset = *open->position;
  return SystemError::kNone;
}

SystemError MemoryPlatform::moveTo(int handle, uint64_t offset) {
  const Handle* open = findHandle(handle);
  if (open == nullptr) return SystemError::kInvalid;
  *open->position = offset;
  // An offset past the end is accepted; the file does not grow until a write there, which fills
  // the gap with zero bytes.
  return SystemError::kNone;
}

SystemError MemoryPlatform::takeLease(int handle, runtime::Lease lease) {
  if (SystemError error = injected(FileCall::kTakeLease, handle); error != SystemError::kNone)
    return error;
  Handle* open = findHandle(handle);
  if (open == nullptr) return SystemError::kInvalid;
  // Lets a test play a file system that gives no leases. Other handles open on the file are not
  // looked at, so a test that wants a refusal injects it.
  if (!leases) return SystemError::kNotSupported;
  *open->lease = lease;
  return SystemError::kNone;
}

runtime::Lease MemoryPlatform::leaseHeld(int handle) {
  const Handle* open = findHandle(handle);
  // An unknown handle holds none. After appendTo broke a read lease this gives kNone, although
  // nobody released it.
  return open == nullptr ? runtime::Lease::kNone : *open->lease;
}

void MemoryPlatform::releaseLease(int handle) {
  // An unknown handle is passed over, and a watch set on the handle stays.
  if (Handle* open = findHandle(handle)) *open->lease = runtime::Lease::kNone;
}

SystemError MemoryPlatform::watchLease(int handle) {
  if (findHandle(handle) == nullptr) return SystemError::kInvalid;
  // One handle is watched at a time: a new watch takes the place of the old, and a break seen
  // before it is forgotten.
  watched_ = handle;
  broken_ = false;
  return SystemError::kNone;
}

bool MemoryPlatform::leaseBroken(int handle) {
  if (watched_ != handle) return false;
  // Asking ends the watch, so a break is reported once: a second call gives false until watchLease
  // is called again.
  watched_ = -1;
  return broken_;
}

SystemError MemoryPlatform::lockDirectory(int directory) {
  if (SystemError error = injected(FileCall::kLockDirectory, directory);
      error != SystemError::kNone)
    return error;
  const Handle* open = findHandle(directory);
  if (open == nullptr) return SystemError::kInvalid;
  // emplace adds the lock only if the directory has none and otherwise gives back the present
  // holder. The same handle may therefore take it again, while another handle on the same
  // directory gets kWouldBlock, even within one run.
  const auto [held, taken] = locks_.emplace(open->inode, directory);
  return taken || held->second == directory ? SystemError::kNone : SystemError::kWouldBlock;
}

SystemError MemoryPlatform::appendOnly(int handle) {
  if (SystemError error = injected(FileCall::kAppendOnly, handle); error != SystemError::kNone)
    return error;
  const Handle* open = findHandle(handle);
  if (open == nullptr) return SystemError::kInvalid;
  *open->append = true;
  // No call here turns it off again, and duplicates of the handle append as well.
  return SystemError::kNone;
}

SystemError MemoryPlatform::directoryPath(int directory, std::string& path) {
  if (findHandle(directory) == nullptr) return SystemError::kInvalid;
  // Gives the constructor's path for any open handle, so it fits handles on the working directory.
  path = path_;
  return SystemError::kNone;
}

}  // namespace testing_support
