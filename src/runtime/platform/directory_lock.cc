#include "directory_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace runtime::directory_lock {
namespace {

constexpr unsigned kWriteAndSearch = 3;  // w and x, as a mode's and an ACL's bits give them
constexpr int kDacOverride = 1;          // CAP_DAC_OVERRIDE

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

// The text after "`field`:" on its line of `text`; empty when there is none.
std::string fieldOf(const std::string& text, std::string_view field) {
  const std::string key = "\n" + std::string(field) + ":";
  const size_t at = ("\n" + text).find(key);
  if (at == std::string::npos) return {};
  const size_t from = at + key.size() - 1;
  const size_t end = text.find('\n', from);
  return text.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// The credentials that decide a process's access to a file.
struct Credentials {
  uint32_t user = 0;  // the file-system user and group
  uint32_t group = 0;
  std::vector<uint32_t> groups;  // its supplementary groups
  bool overrides = false;        // CAP_DAC_OVERRIDE: passes over every permission bit
  [[nodiscard]] bool inGroup(uint32_t id) const {
    if (id == group) return true;
    for (const uint32_t each : groups) {
      if (each == id) return true;
    }
    return false;
  }
};

// The numbers of one line, in order.
std::vector<unsigned long> numbersIn(const std::string& text, int base) {
  std::vector<unsigned long> numbers;
  const char* at = text.c_str();
  for (;;) {
    char* end = nullptr;
    const unsigned long number = std::strtoul(at, &end, base);
    if (end == at) break;
    numbers.push_back(number);
    at = end;
  }
  return numbers;
}

bool credentialsOf(int process, Credentials& credentials) {
  const std::string status = readSmall(process, "status");
  const std::vector<unsigned long> users = numbersIn(fieldOf(status, "Uid"), 10);
  const std::vector<unsigned long> groups = numbersIn(fieldOf(status, "Gid"), 10);
  if (users.size() < 4 || groups.size() < 4) return false;
  credentials.user = static_cast<uint32_t>(users[3]);
  credentials.group = static_cast<uint32_t>(groups[3]);
  for (const unsigned long each : numbersIn(fieldOf(status, "Groups"), 10)) {
    credentials.groups.push_back(static_cast<uint32_t>(each));
  }
  const std::string effective = fieldOf(status, "CapEff");
  const unsigned long long capabilities = std::strtoull(effective.c_str(), nullptr, 16);
  credentials.overrides = (capabilities >> kDacOverride & 1U) != 0;
  return true;
}

// An access ACL as the system keeps it: a version, then entries of a tag,
// the bits and an id.
struct AclEntry {
  uint16_t tag;
  uint16_t bits;
  uint32_t id;
};
constexpr uint16_t kUserObject = 0x01;
constexpr uint16_t kUser = 0x02;
constexpr uint16_t kGroupObject = 0x04;
constexpr uint16_t kGroup = 0x08;
constexpr uint16_t kMask = 0x10;
constexpr uint16_t kOther = 0x20;

std::vector<AclEntry> aclOf(int directory) {
  std::vector<AclEntry> entries;
  char buffer[4096];
  const ssize_t n = fgetxattr(directory, "system.posix_acl_access", buffer, sizeof buffer);
  if (n < 4) return entries;
  for (size_t at = 4; at + 8 <= static_cast<size_t>(n); at += 8) {
    AclEntry entry{};
    std::memcpy(&entry.tag, buffer + at, 2);
    std::memcpy(&entry.bits, buffer + at + 2, 2);
    std::memcpy(&entry.id, buffer + at + 4, 4);
    entries.push_back(entry);
  }
  return entries;
}

// The bits an ACL grants: the owner's entry, a named user's, the groups'
// (any that grants them, within the mask), or the others'.
unsigned aclBits(const std::vector<AclEntry>& acl, const struct stat& st, const Credentials& who) {
  unsigned mask = 7;
  for (const AclEntry& e : acl) {
    if (e.tag == kMask) mask = e.bits;
  }
  for (const AclEntry& e : acl) {
    if (e.tag == kUserObject && who.user == st.st_uid) return e.bits;
  }
  for (const AclEntry& e : acl) {
    if (e.tag == kUser && e.id == who.user) return e.bits & mask;
  }
  bool member = false;
  unsigned granted = 0;
  for (const AclEntry& e : acl) {
    const bool matches =
        (e.tag == kGroupObject && who.inGroup(st.st_gid)) || (e.tag == kGroup && who.inGroup(e.id));
    if (!matches) continue;
    member = true;
    if ((e.bits & mask & kWriteAndSearch) == kWriteAndSearch) granted = e.bits & mask;
  }
  if (member) return granted;
  for (const AclEntry& e : acl) {
    if (e.tag == kOther) return e.bits;
  }
  return 0;
}

// Whether a process of these credentials could add and remove names in
// the directory, as the system decides it from the mode bits or the ACL.
bool mayWrite(int directory, const struct stat& st, const Credentials& who) {
  if (who.overrides) return true;
  const std::vector<AclEntry> acl = aclOf(directory);
  unsigned bits = 0;
  if (!acl.empty()) {
    bits = aclBits(acl, st, who);
  } else if (who.user == st.st_uid) {
    bits = (st.st_mode >> 6) & 7U;
  } else if (who.inGroup(st.st_gid)) {
    bits = (st.st_mode >> 3) & 7U;
  } else {
    bits = st.st_mode & 7U;
  }
  return (bits & kWriteAndSearch) == kWriteAndSearch;
}

// Whether the process holds a lock on the directory through one of its
// handles: fdinfo lists the locks of the handle's open file.
bool holdsLock(int process, const struct stat& st) {
  const int fds = openat(process, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = fds >= 0 ? fdopendir(fds) : nullptr;
  if (listing == nullptr) {
    if (fds >= 0) ::close(fds);
    return false;
  }
  bool holds = false;
  while (!holds) {
    const struct dirent* entry = readdir(listing);
    if (entry == nullptr) break;
    if (entry->d_name[0] == '.') continue;
    struct stat held {};
    if (fstatat(fds, entry->d_name, &held, 0) != 0 || held.st_dev != st.st_dev ||
        held.st_ino != st.st_ino) {
      continue;
    }
    const std::string info = readSmall(process, ("fdinfo/" + std::string(entry->d_name)).c_str());
    for (size_t at = info.find("lock:"); at != std::string::npos && !holds;
         at = info.find("lock:", at + 5)) {
      const size_t end = info.find('\n', at);
      holds = info.substr(at, end - at).find("FLOCK") != std::string::npos;
    }
  }
  closedir(listing);
  return holds;
}

}  // namespace

std::vector<Holder> holdersOf(int directory) {
  std::vector<Holder> holders;
  struct stat st {};
  if (fstat(directory, &st) != 0) return holders;
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return holders;
  while (const struct dirent* entry = readdir(processes)) {
    char* end = nullptr;
    const long id = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || id <= 0) continue;
    const int process = openat(dirfd(processes), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (process < 0) continue;
    Credentials who;
    if (holdsLock(process, st) && credentialsOf(process, who)) {
      std::string command = readSmall(process, "comm");
      if (!command.empty() && command.back() == '\n') command.pop_back();
      holders.push_back({{static_cast<int>(id), command}, mayWrite(directory, st, who)});
    }
    ::close(process);
  }
  closedir(processes);
  return holders;
}

}  // namespace runtime::directory_lock
