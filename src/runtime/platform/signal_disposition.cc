#include "signal_disposition.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace runtime::signal_disposition {
namespace {

// A small file of the process table, whole; empty when it cannot be read.
std::string readSmall(int directory, const char* name) {
  std::string text;
  const int fd = openat(directory, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > 16384) break;
  }
  ::close(fd);
  return text;
}

// The text after "`field`:" at a line's start, up to the line's end; false
// when there is no such line.
bool fieldOf(const std::string& text, std::string_view field, std::string& value) {
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = std::string_view(text).substr(at, end - at);
    if (line.size() > field.size() && line.starts_with(field) && line[field.size()] == ':') {
      value = std::string(line.substr(field.size() + 1));
      return true;
    }
    at = end + 1;
  }
  return false;
}

// Whether the signal's bit is set in a mask the kernel writes in
// hexadecimal, signal 1 in the lowest bit. A mask that is not there or
// cannot be read counts as holding nothing.
bool maskHas(const std::string& text, std::string_view field, int signal) {
  std::string value;
  if (!fieldOf(text, field, value)) return false;
  char* end = nullptr;
  const unsigned long long mask = std::strtoull(value.c_str(), &end, 16);
  if (end == value.c_str()) return false;
  return (mask >> (signal - 1) & 1U) != 0;
}

// Calls `each` with the directory of each thread of the process, open,
// until it returns false; false when the threads cannot be listed.
template <typename Each>
bool forEachThread(int directory, Each each) {
  const int tasks = openat(directory, "task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = tasks >= 0 ? fdopendir(tasks) : nullptr;
  if (listing == nullptr) {
    if (tasks >= 0) ::close(tasks);
    return false;
  }
  bool going = true;
  while (going) {
    const struct dirent* entry = readdir(listing);
    if (entry == nullptr) break;
    if (entry->d_name[0] == '.') continue;
    const int thread = openat(tasks, entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (thread < 0) continue;  // ended meanwhile
    going = each(thread);
    ::close(thread);
  }
  closedir(listing);
  return true;
}

// Whether the system call number is one of the sigwait family's.
bool isSignalWait(long number) {
  if (number == SYS_rt_sigtimedwait) return true;
#ifdef SYS_rt_sigtimedwait_time64
  if (number == SYS_rt_sigtimedwait_time64) return true;
#endif
  return false;
}

// Whether the thread whose directory is open on `thread` waits in sigwait
// for the signal now. While it waits the system takes the signals it waits
// for out of its mask, so its status shows them unblocked: the set it
// waits for is read where the call's first argument points, in its memory
// (which only a run that may trace it can read: kUnknown where it waits
// and the set cannot be read).
enum class Wait : uint8_t { kNo, kYes, kUnknown };
Wait waitsFor(int process, int thread, int signal) {
  const std::string call = readSmall(thread, "syscall");
  char* end = nullptr;
  const long number = std::strtol(call.c_str(), &end, 10);
  if (end == call.c_str() || !isSignalWait(number)) return Wait::kNo;
  const unsigned long long address = std::strtoull(end, nullptr, 16);
  const int memory = openat(process, "mem", O_RDONLY | O_CLOEXEC);
  if (memory < 0) return Wait::kUnknown;
  uint64_t set = 0;
  const bool read = pread(memory, &set, sizeof set, static_cast<off_t>(address)) ==
                    static_cast<ssize_t>(sizeof set);
  ::close(memory);
  // Still in the same wait: the set read was the one it waits for.
  if (!read || readSmall(thread, "syscall") != call) return Wait::kUnknown;
  return (set >> (signal - 1) & 1U) != 0 ? Wait::kYes : Wait::kNo;
}

// Whether every thread of the process blocks the signal or waits for it
// in sigwait (kYes, with `waited` set where one of them waits for it), or
// one may wait for it and the run cannot tell (kUnknown).
Wait heldEverywhere(int directory, int signal, bool& waited) {
  Wait held = Wait::kYes;
  waited = false;
  const bool listed = forEachThread(directory, [&](int thread) {
    if (maskHas(readSmall(thread, "status"), "SigBlk", signal)) return true;
    const Wait wait = waitsFor(directory, thread, signal);
    waited = waited || wait == Wait::kYes;
    if (wait == Wait::kNo) held = Wait::kNo;
    if (wait == Wait::kUnknown && held == Wait::kYes) held = Wait::kUnknown;
    return held != Wait::kNo;
  });
  return listed ? held : Wait::kNo;
}

// Whether one of the process's descriptors is a signalfd that listens for
// the signal.
bool readBySignalfd(int directory, int signal) {
  const int fds = openat(directory, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = fds >= 0 ? fdopendir(fds) : nullptr;
  if (listing == nullptr) {
    if (fds >= 0) ::close(fds);
    return false;
  }
  bool reads = false;
  while (!reads) {
    const struct dirent* entry = readdir(listing);
    if (entry == nullptr) break;
    if (entry->d_name[0] == '.') continue;
    char target[64] = {};
    const ssize_t n = readlinkat(fds, entry->d_name, target, sizeof target - 1);
    if (n <= 0 || std::string_view(target, static_cast<size_t>(n)) != "anon_inode:[signalfd]") {
      continue;
    }
    const std::string info = readSmall(directory, ("fdinfo/" + std::string(entry->d_name)).c_str());
    reads = maskHas(info, "sigmask", signal);
  }
  closedir(listing);
  return reads;
}

}  // namespace

SignalTaking takingOf(int directory, int signal) {
  const std::string status = readSmall(directory, "status");
  if (maskHas(status, "SigCgt", signal)) return SignalTaking::kCaught;
  if (maskHas(status, "SigIgn", signal)) return SignalTaking::kIgnored;
  // A signal blocked by one thread alone goes to another that does not
  // block it: only one that every thread blocks, or waits for, is not
  // taken by its default action.
  bool waited = false;
  const Wait held = heldEverywhere(directory, signal, waited);
  if (held == Wait::kNo) return SignalTaking::kDefault;
  if (held == Wait::kUnknown) return SignalTaking::kUnsure;
  if (waited || readBySignalfd(directory, signal)) return SignalTaking::kRead;
  return SignalTaking::kBlocked;
}

UserIds userIdsOf(int directory) {
  UserIds ids;
  std::string value;
  if (!fieldOf(readSmall(directory, "status"), "Uid", value)) return ids;
  const char* at = value.c_str();
  char* end = nullptr;
  unsigned long parts[3] = {};
  for (unsigned long& part : parts) {
    part = std::strtoul(at, &end, 10);
    if (end == at) return ids;
    at = end;
  }
  ids.known = true;
  ids.real = static_cast<uint32_t>(parts[0]);
  ids.effective = static_cast<uint32_t>(parts[1]);
  ids.saved = static_cast<uint32_t>(parts[2]);
  return ids;
}

bool ownerMaySignal(uint32_t owner, const UserIds& ids) {
  if (owner == 0) return true;  // the superuser may signal any process
  return ids.known && (owner == ids.real || owner == ids.saved);
}

SignalDefault defaultOf(int signal) {
  switch (signal) {
    case SIGCHLD:
    case SIGCONT:
    case SIGURG:
    case SIGWINCH: return SignalDefault::kNothing;
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU: return SignalDefault::kStops;
    default: return SignalDefault::kEnds;
  }
}

}  // namespace runtime::signal_disposition
