#include "process_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "pidfd_calls.h"
#include "posix_errors.h"
#include "signal_disposition.h"

namespace runtime::process_table {
namespace {

// The decimal number that `text` is, if it is one.
bool parseNumber(std::string_view text, long& value) {
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  return error == std::errc{} && stop == end && !text.empty();
}

// Reads a small file of the process table whole; empty when it cannot.
std::string readSmallFile(int directory, const char* name) {
  std::string text;
  const int fd = openat(directory, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[512];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > 4096) break;
  }
  ::close(fd);
  return text;
}

// Whether the descriptor's flags, as fdinfo gives them in octal, allow
// writing.
bool openForWritingIn(const std::string& fdinfo) {
  const size_t at = fdinfo.find("flags:");
  if (at == std::string::npos) return false;
  const unsigned long flags = std::strtoul(fdinfo.c_str() + at + 6, nullptr, 8);
  return (flags & O_ACCMODE) == O_WRONLY || (flags & O_ACCMODE) == O_RDWR;
}

// Whether one line of a process's maps is a shared writable mapping of
// the file: "start-end rw-s offset major:minor inode path", the device in
// hexadecimal.
bool mapsForWriting(std::string_view line, const FileInfo& file) {
  size_t at = line.find(' ');
  if (at == std::string_view::npos || line.size() < at + 5) return false;
  const std::string_view permissions = line.substr(at + 1, 4);
  if (permissions[1] != 'w' || permissions[3] != 's') return false;
  at = line.find(' ', at + 1);                                    // before the offset
  if (at != std::string_view::npos) at = line.find(' ', at + 1);  // before the device
  if (at == std::string_view::npos) return false;
  const char* begin = line.data() + at + 1;
  const char* end = line.data() + line.size();
  unsigned long major = 0;
  unsigned long minor = 0;
  unsigned long long inode = 0;
  auto parsed = std::from_chars(begin, end, major, 16);
  if (parsed.ec != std::errc{} || parsed.ptr == end || *parsed.ptr != ':') return false;
  parsed = std::from_chars(parsed.ptr + 1, end, minor, 16);
  if (parsed.ec != std::errc{} || parsed.ptr == end || *parsed.ptr != ' ') return false;
  parsed = std::from_chars(parsed.ptr + 1, end, inode, 10);
  if (parsed.ec != std::errc{}) return false;
  const auto device = static_cast<uint64_t>(makedev(major, minor));
  return device == file.device && inode == file.inode;
}

// Whether the process maps the file shared and writable: it can write the
// file through the mapping with no descriptor left open.
bool mapsFileForWriting(int directory, const FileInfo& file) {
  const int fd = openat(directory, "maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string pending;
  char buffer[4096];
  bool found = false;
  while (!found) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    pending.append(buffer, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t end; !found && (end = pending.find('\n', start)) != std::string::npos;
         start = end + 1) {
      found = mapsForWriting(std::string_view(pending).substr(start, end - start), file);
    }
    pending.erase(0, start);
  }
  ::close(fd);
  return found;
}

// Whether the process whose /proc directory is open on `directory` holds
// `file` open for writing, through one of its descriptors or a shared
// writable mapping.
bool holdsForWriting(int directory, const FileInfo& file) {
  const int fds = openat(directory, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = fds >= 0 ? fdopendir(fds) : nullptr;
  if (listing == nullptr) {
    if (fds >= 0) ::close(fds);
    return mapsFileForWriting(directory, file);
  }
  bool writes = false;
  while (!writes) {
    struct dirent* entry = readdir(listing);
    if (entry == nullptr) break;
    long number = 0;
    if (!parseNumber(entry->d_name, number)) continue;
    struct stat st {};
    if (fstatat(fds, entry->d_name, &st, 0) != 0) continue;
    if (static_cast<uint64_t>(st.st_dev) != file.device ||
        static_cast<uint64_t>(st.st_ino) != file.inode) {
      continue;
    }
    const std::string info =
        readSmallFile(directory, ("fdinfo/" + std::string(entry->d_name)).c_str());
    writes = openForWritingIn(info);
  }
  closedir(listing);
  return writes || mapsFileForWriting(directory, file);
}

}  // namespace

std::vector<ProcessName> writersOf(const FileInfo& file) {
  std::vector<ProcessName> writers;
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return writers;
  const long self = static_cast<long>(getpid());
  while (struct dirent* process = readdir(processes)) {
    long id = 0;
    if (!parseNumber(process->d_name, id) || id == self) continue;
    const int directory =
        openat(dirfd(processes), process->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) continue;
    if (holdsForWriting(directory, file)) {
      // The kernel ends the name with one line end of its own; any other
      // byte, a line end included, is the name's.
      std::string command = readSmallFile(directory, "comm");
      if (!command.empty() && command.back() == '\n') command.pop_back();
      writers.push_back({static_cast<int>(id), command});
    }
    ::close(directory);
  }
  closedir(processes);
  return writers;
}

namespace {

// A process pinned by a handle of its own, and its directory in the
// process table, opened after the handle: once the pinned process is found
// alive after a look into the directory, the directory was its own.
class PinnedProcess {
 public:
  explicit PinnedProcess(int id) {
    if (id <= 0 || id == static_cast<int>(getpid())) return;
    handle_ = pidfd_calls::open(id);
    if (handle_ < 0) {
      error_ = failure(errno);
      return;
    }
    const std::string path = "/proc/" + std::to_string(id);
    directory_ = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory_ < 0 && errno != ENOENT) error_ = fromErrno(errno);
  }
  ~PinnedProcess() {
    if (directory_ >= 0) ::close(directory_);
    if (handle_ >= 0) ::close(handle_);
  }
  PinnedProcess(const PinnedProcess&) = delete;
  PinnedProcess& operator=(const PinnedProcess&) = delete;

  // kNone when the process is open and its directory too; else why not.
  [[nodiscard]] SystemError error() const { return directory_ >= 0 ? SystemError::kNone : error_; }
  [[nodiscard]] int directory() const { return directory_; }

  // Whether what was read of the directory was the pinned process's:
  // kNone when it is still alive.
  [[nodiscard]] SystemError confirm() const { return send(0); }

  [[nodiscard]] SystemError send(int signal) const {
    return pidfd_calls::sendSignal(handle_, signal) == 0 ? SystemError::kNone : failure(errno);
  }

 private:
  // ESRCH: the process has ended (or never was).
  static SystemError failure(int error) {
    return error == ESRCH ? SystemError::kNotFound : fromErrno(error);
  }

  int handle_ = -1;
  int directory_ = -1;
  SystemError error_ = SystemError::kNotFound;
};

// What the pinned process, which must hold `file` open for writing, would
// make of `signal`; `error` is set when it holds no such file, has ended,
// or cannot be looked into.
WriterSignal lookInto(const PinnedProcess& process, const FileInfo& file, int signal) {
  WriterSignal look;
  look.byDefault = signal_disposition::defaultOf(signal);
  if ((look.error = process.error()) != SystemError::kNone) return look;
  if (!holdsForWriting(process.directory(), file)) {
    look.error = SystemError::kNotFound;
    return look;
  }
  const signal_disposition::UserIds ids = signal_disposition::userIdsOf(process.directory());
  look.realUser = ids.real;
  look.ownerMay = signal_disposition::ownerMaySignal(file.owner, ids);
  look.taking = signal_disposition::takingOf(process.directory(), signal);
  look.error = process.confirm();
  return look;
}

}  // namespace

WriterSignal writerSignal(int id, const FileInfo& file, int signal) {
  const PinnedProcess process(id);
  return lookInto(process, file, signal);
}

SystemError signalWriter(int id, const FileInfo& file, int signal) {
  const PinnedProcess process(id);
  const WriterSignal look = lookInto(process, file, signal);
  if (look.error != SystemError::kNone) return look.error;
  // The file's owner could not send it, or its default action would come
  // now: the run sends nothing, whatever it may send itself.
  if (!look.ownerMay ||
      ((look.taking == SignalTaking::kDefault || look.taking == SignalTaking::kUnsure) &&
       look.byDefault != SignalDefault::kNothing)) {
    return SystemError::kAccessDenied;
  }
  return process.send(signal);
}

int signalNumber(std::string_view name) {
  for (int number = 1; number < SIGRTMIN; ++number) {
    // Neither can be caught, so neither can ask a process to do anything.
    if (number == SIGKILL || number == SIGSTOP) continue;
    const char* abbreviation = sigabbrev_np(number);
    if (abbreviation != nullptr && name == abbreviation) return number;
  }
  return 0;
}

int leaseBreakSeconds() {
  // The kernel's own default, where the setting cannot be read.
  constexpr int kDefault = 45;
  const int directory = open("/proc/sys/fs", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return kDefault;
  std::string text = readSmallFile(directory, "lease-break-time");
  ::close(directory);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  long seconds = 0;
  return parseNumber(text, seconds) && seconds >= 0 && seconds < 1000000 ? static_cast<int>(seconds)
                                                                         : kDefault;
}

}  // namespace runtime::process_table
