// The file system on POSIX systems (Linux first): files and directories on
// handles and names, their details, attributes, leases and locks.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "directory_lock.h"
#include "file_system.h"
#include "pending_output.h"
#include "posix_attributes.h"
#include "posix_errors.h"
#include "posix_leases.h"
#include "posix_retry.h"

namespace runtime {
namespace {

FileKind kindOf(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::kRegular;
  if (S_ISDIR(mode)) return FileKind::kDirectory;
  if (S_ISLNK(mode)) return FileKind::kLink;
  return FileKind::kOther;
}

FileInfo infoFrom(const struct stat& st) {
  FileInfo info;
  info.kind = kindOf(st.st_mode);
  info.device = static_cast<uint64_t>(st.st_dev);
  info.inode = static_cast<uint64_t>(st.st_ino);
  info.size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  info.mode = static_cast<uint32_t>(st.st_mode & 07777);
  info.owner = static_cast<uint32_t>(st.st_uid);
  info.group = static_cast<uint32_t>(st.st_gid);
  info.links = static_cast<uint64_t>(st.st_nlink);
  info.modifiedNanos = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return info;
}

using posix_retry::OnStop;

// A call that returns -1 with errno set on failure, made again whenever a
// signal breaks it off (see posix_retry.h), as a SystemError.
template <typename Call>
SystemError retried(Call call) {
  return fromErrno(posix_retry::retried(call));
}

// Whether the renameat2 flags are beyond the file system: it then renames
// nothing.
bool renameFlagsUnsupported(int error) {
  return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}

class PosixFileSystem final : public FileSystem {
 public:
  SystemError openDirectory(const std::string& path, int& handle) override {
    SystemError error = retried([&] {
      handle = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      return handle;
    });
#ifdef O_PATH
    // A directory that may be searched but not read still holds names the
    // run can reach; such a handle only cannot be synced.
    if (error == SystemError::kAccessDenied) {
      error = retried([&] {
        handle = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        return handle;
      });
    }
#endif
    return error;
  }

  SystemError syncDirectory(int directory) override {
    const int error = posix_retry::retried([&] { return fsync(directory); });
    // A handle opened only to look names up cannot be synced.
    if (error == EBADF) return SystemError::kNotSupported;
    return fromErrno(error);
  }

  SystemError currentDirectory(std::string& path) override {
    std::string buffer(4096, '\0');
    for (;;) {
      if (getcwd(buffer.data(), buffer.size()) != nullptr) {
        buffer.resize(buffer.find('\0'));
        path = buffer;
        return SystemError::kNone;
      }
      if (errno != ERANGE) return fromErrno(errno);
      buffer.resize(buffer.size() * 2);
    }
  }

  SystemError listDirectory(int directory, const std::string& name,
                            std::vector<std::string>& names) override {
    int fd = -1;
    if (SystemError error = retried([&] {
          fd = openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
          return fd;
        });
        error != SystemError::kNone) {
      return error;
    }
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
      const int error = errno;
      ::close(fd);
      return fromErrno(error);
    }
    names.clear();
    errno = 0;
    while (struct dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
    const int error = errno;
    closedir(dir);
    return error == 0 ? SystemError::kNone : fromErrno(error);
  }

  SystemError openForReading(int directory, const std::string& name, int& handle) override {
    // Without O_NONBLOCK the open of a pipe would wait for a writer.
    SystemError error = retried([&] {
      handle = openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      return handle;
    });
    if (error != SystemError::kNone) return error;
    // Of the flags that F_SETFL sets, the open gave O_NONBLOCK alone: all
    // of them cleared is that one cleared, without asking for the rest.
    if (fcntl(handle, F_SETFL, 0) == -1) {
      const int failure = errno;
      ::close(handle);
      return fromErrno(failure);
    }
    return SystemError::kNone;
  }

  SystemError openForWriting(int directory, const std::string& name, int& handle) override {
    return retried([&] {
      handle = openat(directory, name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
      return handle;
    });
  }

  SystemError createExclusive(int directory, const std::string& name, int& handle) override {
    // O_EXCL refuses any existing name, a link to another file included,
    // so the file written is always one this call made.
    return retried([&] {
      handle =
          openat(directory, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      return handle;
    });
  }

  SystemError createUnnamed(int directory, int& handle) override {
#ifdef O_TMPFILE
    const int error = posix_retry::retried([&] {
      handle = openat(directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
      return handle;
    });
    // An old kernel takes O_TMPFILE for O_DIRECTORY (EISDIR); a file
    // system without it says EOPNOTSUPP.
    if (error == EISDIR || error == EOPNOTSUPP || error == ENOTSUP || error == EINVAL ||
        error == ENOSYS) {
      return SystemError::kNotSupported;
    }
    return fromErrno(error);
#else
    (void)directory, (void)handle;
    return SystemError::kNotSupported;
#endif
  }

  SystemError linkUnnamed(int handle, int directory, const std::string& name) override {
    // The handle's own entry under /proc names the file, and linkat follows
    // it to the file itself; AT_EMPTY_PATH would do the same but asks for a
    // power the run may not have.
    const std::string self = "/proc/self/fd/" + std::to_string(handle);
    int error = posix_retry::retried(
        [&] { return linkat(AT_FDCWD, self.c_str(), directory, name.c_str(), AT_SYMLINK_FOLLOW); });
    if (error == ENOENT || error == ENOTDIR) {
      // No /proc: the handle itself, where the run may.
      error = posix_retry::retried(
          [&] { return linkat(handle, "", directory, name.c_str(), AT_EMPTY_PATH); });
    }
    return fromErrno(error);
  }

  SystemError read(int handle, char* buffer, size_t size, size_t& got) override {
    pending_output::flushLines();
    ssize_t n = 0;
    SystemError error = retried([&] {
      n = ::read(handle, buffer, size);
      return n;
    });
    got = n > 0 ? static_cast<size_t>(n) : 0;
    return error;
  }

  SystemError write(int handle, const char* data, size_t size, size_t& written) override {
    ssize_t n = 0;
    SystemError error = retried([&] {
      n = ::write(handle, data, size);
      return n;
    });
    written = n > 0 ? static_cast<size_t>(n) : 0;
    return error;
  }

  SystemError truncate(int handle, uint64_t length) override {
    if (SystemError error = retried([&] { return ftruncate(handle, static_cast<off_t>(length)); });
        error != SystemError::kNone) {
      return error;
    }
    return lseek(handle, static_cast<off_t>(length), SEEK_SET) < 0 ? fromErrno(errno)
                                                                   : SystemError::kNone;
  }

  SystemError sync(int handle) override {
    return retried([&] { return fsync(handle); });
  }

  void startWriteback(int handle, uint64_t offset, uint64_t length) override {
#ifdef SYNC_FILE_RANGE_WRITE
    sync_file_range(handle, static_cast<off_t>(offset), static_cast<off_t>(length),
                    SYNC_FILE_RANGE_WRITE);
#else
    (void)handle, (void)offset, (void)length;
#endif
  }

  SystemError close(int handle) override {
    posix_attributes::forget(handle);
    // Linux releases the descriptor even when close reports EINTR, so it is
    // never retried.
    if (::close(handle) == 0 || errno == EINTR) return SystemError::kNone;
    return fromErrno(errno);
  }

  SystemError fileInfo(int directory, const std::string& name, FileInfo& info) override {
    struct stat st {};
    if (SystemError error =
            retried([&] { return fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW); });
        error != SystemError::kNone) {
      return error;
    }
    info = infoFrom(st);
    return SystemError::kNone;
  }

  SystemError handleInfo(int handle, FileInfo& info) override {
    struct stat st {};
    if (SystemError error = retried([&] { return fstat(handle, &st); });
        error != SystemError::kNone) {
      return error;
    }
    info = infoFrom(st);
    return SystemError::kNone;
  }

  SystemError setOwner(int handle, uint32_t owner, uint32_t group) override {
    return retried([&] { return fchown(handle, owner, group); });
  }

  SystemError setMode(int handle, uint32_t mode) override {
    return retried([&] { return fchmod(handle, static_cast<mode_t>(mode)); });
  }

  SystemError listAttributes(int handle, std::vector<std::string>& names) override {
    return posix_attributes::list(handle, names);
  }
  SystemError getAttribute(int handle, const std::string& name, std::string& value) override {
    return posix_attributes::get(handle, name, value);
  }
  SystemError setAttribute(int handle, const std::string& name, std::string_view value) override {
    return posix_attributes::set(handle, name, value);
  }
  SystemError removeAttribute(int handle, const std::string& name) override {
    return posix_attributes::remove(handle, name);
  }
  SystemError getInodeFlags(int handle, uint32_t& flags) override {
    return posix_attributes::getFlags(handle, flags);
  }
  SystemError setInodeFlags(int handle, uint32_t flags) override {
    return posix_attributes::setFlags(handle, flags);
  }

  SystemError remove(int directory, const std::string& name) override {
    return retried([&] { return unlinkat(directory, name.c_str(), 0); });
  }

  SystemError renameNoReplace(int directory, const std::string& from,
                              const std::string& to) override {
    return renameWith(directory, from, to, RENAME_NOREPLACE);
  }

  SystemError renameExchange(int directory, const std::string& first,
                             const std::string& second) override {
    return renameWith(directory, first, second, RENAME_EXCHANGE);
  }

  SystemError link(int directory, const std::string& from, const std::string& to) override {
    const int error = posix_retry::retried(
        [&] { return linkat(directory, from.c_str(), directory, to.c_str(), 0); });
    // FAT and the like refuse any link with EPERM; a file system without
    // them at all says so.
    if (error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS ||
        error == EXDEV) {
      return SystemError::kNotSupported;
    }
    return fromErrno(error);
  }

  SystemError duplicate(int handle, int& copy) override {
    return retried([&] {
      copy = fcntl(handle, F_DUPFD_CLOEXEC, 0);
      return copy;
    });
  }

  SystemError readAt(int handle, uint64_t offset, char* buffer, size_t size, size_t& got) override {
    ssize_t n = 0;
    SystemError error = retried([&] {
      n = pread(handle, buffer, size, static_cast<off_t>(offset));
      return n;
    });
    got = n > 0 ? static_cast<size_t>(n) : 0;
    return error;
  }

  SystemError offsetOf(int handle, uint64_t& offset) override {
    const off_t at = lseek(handle, 0, SEEK_CUR);
    if (at < 0) return fromErrno(errno);
    offset = static_cast<uint64_t>(at);
    return SystemError::kNone;
  }

  SystemError copyRange(int from, uint64_t offset, int to, size_t size, size_t& copied) override {
    loff_t at = static_cast<loff_t>(offset);
    ssize_t n = 0;
    copied = 0;
    const int error = posix_retry::retried([&] {
      n = copy_file_range(from, &at, to, nullptr, size, 0);
      return n;
    });
    if (error != 0) {
      // Files on two systems, a kind of file or an open mode that the call
      // does not take: the bytes go by read and write instead.
      if (error == EXDEV || error == EINVAL || error == EBADF || error == ENOSYS ||
          error == EOPNOTSUPP) {
        return SystemError::kNotSupported;
      }
      return fromErrno(error);
    }
    copied = static_cast<size_t>(n);
    return SystemError::kNone;
  }

  SystemError shareRange(int from, uint64_t offset, int to, uint64_t toOffset,
                         uint64_t size) override {
    file_clone_range range{
        .src_fd = from, .src_offset = offset, .src_length = size, .dest_offset = toOffset};
    const int error = posix_retry::retried([&] { return ioctl(to, FICLONERANGE, &range); });
    // A file system without shared blocks, or not between these two files.
    if (error == EOPNOTSUPP || error == ENOTTY || error == EXDEV || error == ENOSYS ||
        error == EBADF || error == EPERM || error == ETXTBSY) {
      return SystemError::kNotSupported;
    }
    return error == 0 ? SystemError::kNone : fromErrno(error);
  }

  SystemError moveTo(int handle, uint64_t offset) override {
    return lseek(handle, static_cast<off_t>(offset), SEEK_SET) < 0 ? fromErrno(errno)
                                                                   : SystemError::kNone;
  }

  SystemError takeLease(int handle, Lease lease) override {
    const int type = lease == Lease::kWrite ? F_WRLCK : lease == Lease::kRead ? F_RDLCK : F_UNLCK;
    const int error = posix_retry::retried([&] { return fcntl(handle, F_SETLEASE, type); });
    // EINVAL: a file system without leases (NFS, CIFS, some FUSE ones), or
    // a handle that cannot hold one. Every other failure (ENOMEM, ENOLCK,
    // ...) is the call's own and is told as such.
    if (error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS) {
      return SystemError::kNotSupported;
    }
    // EACCES alone says that the run neither owns the file nor may lease
    // it; EPERM (a security module's refusal) is a failure like any other.
    if (error == EPERM) return SystemError::kOther;
    return fromErrno(error);
  }

  Lease leaseHeld(int handle) override {
    switch (fcntl(handle, F_GETLEASE)) {
      case F_RDLCK: return Lease::kRead;
      case F_WRLCK: return Lease::kWrite;
      default: return Lease::kNone;
    }
  }

  void releaseLease(int handle) override {
    // Fails only for a handle that holds no lease: there is nothing to let go.
    (void)posix_retry::retried([&] { return fcntl(handle, F_SETLEASE, F_UNLCK); });
  }

  SystemError watchLease(int handle) override { return fromErrno(posix_leases::watch(handle)); }

  bool leaseBroken(int handle) override { return posix_leases::broken(handle); }

  SystemError lockDirectory(int directory) override {
    const SystemError error = retried([&] { return flock(directory, LOCK_EX | LOCK_NB); });
    if (error != SystemError::kWouldBlock) return error;
    // Anyone who can open the directory can take its lock, reading alone:
    // only a holder that could write the directory, as every run can, is
    // another run's to respect. Where every holder the process table shows
    // could not, the run goes on without the lock; where it shows none
    // (hidden from the run), the lock is respected.
    const std::vector<directory_lock::Holder> holders = directory_lock::holdersOf(directory);
    const bool anyWriter = std::any_of(holders.begin(), holders.end(),
                                       [](const directory_lock::Holder& h) { return h.mayWrite; });
    return holders.empty() || anyWriter ? error : SystemError::kNone;
  }

  SystemError appendOnly(int handle) override {
    const int flags = fcntl(handle, F_GETFL);
    if (flags == -1) return fromErrno(errno);
    return retried([&] { return fcntl(handle, F_SETFL, flags | O_APPEND); });
  }

  bool mapsPermissions(int handle) override { return posix_attributes::inUserSpace(handle); }

  SystemError directoryPath(int directory, std::string& path) override {
    const std::string link = "/proc/self/fd/" + std::to_string(directory);
    std::string buffer(4096, '\0');
    const ssize_t n = readlink(link.c_str(), buffer.data(), buffer.size());
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size() || buffer[0] != '/') {
      return n < 0 ? fromErrno(errno) : SystemError::kOther;
    }
    buffer.resize(static_cast<size_t>(n));
    path = buffer;
    return SystemError::kNone;
  }

  SystemError renameReplace(int directory, const std::string& from,
                            const std::string& to) override {
    return retried([&] { return renameat(directory, from.c_str(), directory, to.c_str()); });
  }

 private:
  static SystemError renameWith(int directory, const std::string& from, const std::string& to,
                                unsigned flags) {
    const int error = posix_retry::retried(
        [&] { return renameat2(directory, from.c_str(), directory, to.c_str(), flags); });
    if (renameFlagsUnsupported(error)) return SystemError::kNotSupported;
    return fromErrno(error);
  }
};

}  // namespace

FileSystem& posixFileSystem() {
  static PosixFileSystem instance;
  return instance;
}

}  // namespace runtime
