#include "posix_attributes.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <sys/vfs.h>
#include <sys/xattr.h>

#include <cerrno>

#include "file_system.h"
#include "posix_errors.h"
#include "posix_retry.h"

namespace runtime::posix_attributes {
namespace {

static_assert(inode_flags::kSecureDelete == FS_SECRM_FL);
static_assert(inode_flags::kUndelete == FS_UNRM_FL);
static_assert(inode_flags::kCompress == FS_COMPR_FL);
static_assert(inode_flags::kSynchronous == FS_SYNC_FL);
static_assert(inode_flags::kImmutable == FS_IMMUTABLE_FL);
static_assert(inode_flags::kAppendOnly == FS_APPEND_FL);
static_assert(inode_flags::kNoDump == FS_NODUMP_FL);
static_assert(inode_flags::kNoAccessTime == FS_NOATIME_FL);
static_assert(inode_flags::kNoCompress == FS_NOCOMP_FL);
static_assert(inode_flags::kDataJournal == FS_JOURNAL_DATA_FL);
static_assert(inode_flags::kNoTailMerge == FS_NOTAIL_FL);
static_assert(inode_flags::kNoCopyOnWrite == FS_NOCOW_FL);

// The magic number of file systems in user space.
constexpr long kUserSpaceFileSystem = 0x65735546;

// What an attribute call's errno means: a missing attribute is ENODATA,
// and a namespace the file system does not keep is ENOTSUP.
SystemError attributeError(int error) {
  return error == ENODATA ? SystemError::kNotFound : fromErrno(error);
}

// A file system without inode flags answers the ioctl with ENOTTY, or with
// EINVAL where it passes unknown requests on.
SystemError flagsError(int error) {
  return error == ENOTTY || error == EINVAL ? SystemError::kNotSupported : fromErrno(error);
}

// Runs a call that returns -1 with errno set on failure, again whenever a
// signal breaks it off. The call's errno, or 0.
template <typename Call>
int attempt(Call call, ssize_t& result) {
  return posix_retry::retried([&] {
    result = call();
    return result;
  });
}

template <typename Call>
int attempt(Call call) {
  ssize_t result = 0;
  return attempt(call, result);
}

// Reads a value whose size the system tells first: asks for the size,
// then for the bytes, again while the value grows in between (ERANGE).
template <typename Read>
SystemError readSized(Read read, std::string& bytes) {
  for (;;) {
    ssize_t size = 0;
    if (int error = attempt([&] { return read(nullptr, 0); }, size); error != 0) {
      return attributeError(error);
    }
    bytes.assign(static_cast<size_t>(size), '\0');
    if (size == 0) return SystemError::kNone;
    ssize_t got = 0;
    const int error = attempt([&] { return read(bytes.data(), bytes.size()); }, got);
    if (error == 0) {
      bytes.resize(static_cast<size_t>(got));
      return SystemError::kNone;
    }
    if (error != ERANGE) return attributeError(error);
  }
}

}  // namespace

// Whether the file lies on a file system in user space. Such a file system
// answers attribute calls for itself, and some do so badly: an SMB client
// fails every call on the mount for seconds once asked for a list. The run
// takes none of them to keep attributes.
// The file system is asked once per handle: the answer is kept until the
// handle closes.
namespace {
std::vector<std::pair<int, bool>>& knownHandles() {
  static std::vector<std::pair<int, bool>> known;
  return known;
}
}  // namespace

bool inUserSpace(int handle) {
  std::vector<std::pair<int, bool>>& known = knownHandles();
  for (const auto& [knownHandle, userSpace] : known) {
    if (knownHandle == handle) return userSpace;
  }
  struct statfs about {};
  if (fstatfs(handle, &about) != 0) return false;  // asked again next time
  const bool userSpace = static_cast<long>(about.f_type) == kUserSpaceFileSystem;
  known.emplace_back(handle, userSpace);
  return userSpace;
}

void forget(int handle) {
  std::vector<std::pair<int, bool>>& known = knownHandles();
  std::erase_if(known, [&](const std::pair<int, bool>& entry) { return entry.first == handle; });
}

SystemError list(int handle, std::vector<std::string>& names) {
  if (inUserSpace(handle)) return SystemError::kNotSupported;
  std::string bytes;
  if (SystemError error = readSized(
          [&](char* buffer, size_t size) { return flistxattr(handle, buffer, size); }, bytes);
      error != SystemError::kNone) {
    return error;
  }
  // The names, each ended by a NUL.
  names.clear();
  for (size_t start = 0; start < bytes.size();) {
    size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    if (end > start) names.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return SystemError::kNone;
}

SystemError get(int handle, const std::string& name, std::string& value) {
  if (inUserSpace(handle)) return SystemError::kNotSupported;
  return readSized(
      [&](char* buffer, size_t size) { return fgetxattr(handle, name.c_str(), buffer, size); },
      value);
}

SystemError set(int handle, const std::string& name, std::string_view value) {
  if (inUserSpace(handle)) return SystemError::kNotSupported;
  return attributeError(attempt([&] {
    return static_cast<ssize_t>(fsetxattr(handle, name.c_str(), value.data(), value.size(), 0));
  }));
}

SystemError remove(int handle, const std::string& name) {
  if (inUserSpace(handle)) return SystemError::kNotSupported;
  return attributeError(
      attempt([&] { return static_cast<ssize_t>(fremovexattr(handle, name.c_str())); }));
}

SystemError getFlags(int handle, uint32_t& flags) {
  // The kernel reads and writes an int, whatever the request's type says.
  int bits = 0;
  const int error =
      attempt([&] { return static_cast<ssize_t>(ioctl(handle, FS_IOC_GETFLAGS, &bits)); });
  flags = error == 0 ? static_cast<uint32_t>(bits) : 0;
  return flagsError(error);
}

SystemError setFlags(int handle, uint32_t flags) {
  int bits = static_cast<int>(flags);
  return flagsError(
      attempt([&] { return static_cast<ssize_t>(ioctl(handle, FS_IOC_SETFLAGS, &bits)); }));
}

}  // namespace runtime::posix_attributes
