// The platform layer on POSIX systems (Linux first).
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>

#include "runtime/platform/platform.h"

namespace runtime {
namespace {

FileInfo infoFrom(const struct stat& st) {
  FileInfo info;
  info.isRegular = S_ISREG(st.st_mode);
  info.isDirectory = S_ISDIR(st.st_mode);
  info.device = static_cast<uint64_t>(st.st_dev);
  info.inode = static_cast<uint64_t>(st.st_ino);
  info.mode = static_cast<uint32_t>(st.st_mode & 07777);
  info.owner = static_cast<uint32_t>(st.st_uid);
  info.group = static_cast<uint32_t>(st.st_gid);
  return info;
}

class PosixPlatform final : public Platform {
 public:
  // The services of the run-time are those of a system newer than every
  // version check it makes.
  SystemVersion version() override { return {5, 0}; }

  CalendarDate today() override {
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
  }

  int prepareConsole() override {
    // A reader that went away must not kill the run halfway through a pass:
    // writes to it fail instead, and console output ignores that.
    signal(SIGPIPE, SIG_IGN);
    return 0;
  }

  bool isTerminal(int stream) override { return isatty(stream) == 1; }

  int terminalColumns() override {
    struct winsize size {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
  }

  void writeOutput(std::string_view bytes) override {
    while (!bytes.empty()) {
      ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // nobody is reading; the run goes on
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }

  void waitForKey() override {
    struct termios saved {};
    if (tcgetattr(STDIN_FILENO, &saved) != 0) return;
    struct termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // TCSAFLUSH discards what was typed before the prompt.
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) == 0) {
      char key;
      while (::read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
      }
      // The rest of a multi-byte key (an arrow, a function key) goes too.
      tcflush(STDIN_FILENO, TCIFLUSH);
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  }

  int openForReading(const std::string& path, int& handle) override {
    return openWith(path, O_RDONLY, handle);
  }

  int openForWriting(const std::string& path, int& handle) override {
    return openWith(path, O_WRONLY | O_CREAT, handle);
  }

  int read(int handle, char* buffer, size_t size, size_t& got) override {
    for (;;) {
      ssize_t n = ::read(handle, buffer, size);
      if (n >= 0) {
        got = static_cast<size_t>(n);
        return 0;
      }
      if (errno != EINTR) return errno;
    }
  }

  int write(int handle, const char* data, size_t size, size_t& written) override {
    for (;;) {
      ssize_t n = ::write(handle, data, size);
      if (n >= 0) {
        written = static_cast<size_t>(n);
        return 0;
      }
      if (errno != EINTR) return errno;
    }
  }

  int truncate(int handle, uint64_t length) override {
    for (;;) {
      if (ftruncate(handle, static_cast<off_t>(length)) == 0) return 0;
      if (errno != EINTR) return errno;
    }
  }

  int sync(int handle) override {
    for (;;) {
      if (fsync(handle) == 0) return 0;
      if (errno != EINTR) return errno;
    }
  }

  int close(int handle) override {
    // Linux releases the descriptor even when close reports EINTR, so it is
    // never retried.
    if (::close(handle) == 0 || errno == EINTR) return 0;
    return errno;
  }

  int fileInfo(const std::string& path, FileInfo& info) override {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return errno;
    info = infoFrom(st);
    return 0;
  }

  int handleInfo(int handle, FileInfo& info) override {
    struct stat st {};
    if (fstat(handle, &st) != 0) return errno;
    info = infoFrom(st);
    return 0;
  }

  int setOwnerAndMode(int handle, const FileInfo& like) override {
    // Only root may give a file away; anyone else keeps the owner silently.
    if (fchown(handle, like.owner, like.group) != 0 && errno != EPERM) return errno;
    if (fchmod(handle, static_cast<mode_t>(like.mode)) != 0) return errno;
    return 0;
  }

  int remove(const std::string& path) override { return unlink(path.c_str()) == 0 ? 0 : errno; }

  int listDirectory(const std::string& path, std::vector<std::string>& names) override {
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return errno;
    names.clear();
    errno = 0;
    while (struct dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
    int error = errno;
    closedir(dir);
    return error;
  }

  int renameNoReplace(const std::string& from, const std::string& to) override {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    int error = errno;
    if (error != EINVAL && error != ENOSYS && error != ENOTSUP) return error;
    // The file system cannot rename without replacing: a hard link refuses an
    // existing name just as well, and the file is never without a name.
    if (link(from.c_str(), to.c_str()) != 0) return errno;
    if (unlink(from.c_str()) != 0) {
      // Undo the link, so that a rename that failed leaves both names as
      // they were rather than a backup that looks left over.
      int error = errno;
      unlink(to.c_str());
      return error;
    }
    return 0;
  }

  int renameReplace(const std::string& from, const std::string& to) override {
    return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }

  int currentDirectory(std::string& path) override {
    std::string buffer(4096, '\0');
    for (;;) {
      if (getcwd(buffer.data(), buffer.size()) != nullptr) {
        buffer.resize(buffer.find('\0'));
        path = buffer;
        return 0;
      }
      if (errno != ERANGE) return errno;
      buffer.resize(buffer.size() * 2);
    }
  }

 private:
  static int openWith(const std::string& path, int flags, int& handle) {
    for (;;) {
      int fd = open(path.c_str(), flags | O_CLOEXEC, 0666);
      if (fd >= 0) {
        handle = fd;
        return 0;
      }
      if (errno != EINTR) return errno;
    }
  }
};

}  // namespace

Platform& posixPlatform() {
  static PosixPlatform instance;
  return instance;
}

}  // namespace runtime
