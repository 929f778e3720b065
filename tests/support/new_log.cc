/*
 * Looks for a run's new log first under its private name and then among the descriptor links in
 * /proc, with an empty string passed up as "not found".
 */
#include "support/new_log.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace testing_support {
namespace {

// The /proc entry of a descriptor of `pid` open on a file made without a
// name in `directory` ("<directory>/#<inode> (deleted)"), or empty.
std::string unnamedOf(const std::string& directory, const std::string& pid) {
  const std::string fds = "/proc/" + pid + "/fd";
  DIR* listing = opendir(fds.c_str());
  // A process that has ended or may not be inspected counts as no match, so a walk over all
  // processes goes on.
  if (listing == nullptr) return {};
  const std::string prefix = directory + "/#";
  std::string found;
  while (struct dirent* entry = readdir(listing)) {
    if (entry->d_name[0] == '.') continue;
    const std::string link = fds + "/" + entry->d_name;
    char target[4096];
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    // For "/tmp/d", a target "/tmp/d/#123 (deleted)" matches; `directory` must be spelled as the
    // kernel resolves it, absolute and without symbolic links.
    if (std::string(target, static_cast<size_t>(n)).compare(0, prefix.size(), prefix) == 0) {
      found = link;
      break;
    }
  }
  closedir(listing);
  return found;
}

std::string unnamedIn(const std::string& directory, pid_t run) {
  if (run != 0) return unnamedOf(directory, std::to_string(run));
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return {};
  std::string found;
  while (struct dirent* process = readdir(processes)) {
    // Process directories in /proc have numeric names; entries such as "self" are passed over.
    if (process->d_name[0] < '0' || process->d_name[0] > '9') continue;
    found = unnamedOf(directory, process->d_name);
    if (!found.empty()) break;
  }
  closedir(processes);
  return found;
}

}  // namespace

std::string newLogPath(const std::string& directory, pid_t run) {
  std::string named = directory + "/.quolex.log.new";
  struct stat st {};
  if (lstat(named.c_str(), &st) == 0) return named;
  return unnamedIn(directory, run);
}

bool newLogIsUnnamed(const std::string& directory, pid_t run) {
  // The private name isn't consulted, so a named log beside an unnamed one doesn't change the
  // answer.
  return !unnamedIn(directory, run).empty();
}

}  // namespace testing_support
