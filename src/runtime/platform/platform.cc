/*
 * Keeps one shared set of part pointers, owning none, and consults it on every call, so a swap
 * takes effect at the next lookup.
 */
#include "platform.h"

namespace runtime {
namespace {
Platform installed;
}

FileSystem& fileSystem() {
  return installed.fileSystem != nullptr ? *installed.fileSystem : posixFileSystem();
}

Terminal& terminal() {
  return installed.terminal != nullptr ? *installed.terminal : posixTerminal();
}

Clock& clock() { return installed.clock != nullptr ? *installed.clock : posixClock(); }

Processes& processes() {
  return installed.processes != nullptr ? *installed.processes : posixProcesses();
}

// Replaces all four parts: one left null returns to POSIX, even if a double was there.
Platform setPlatform(const Platform& replacement) {
  const Platform previous = installed;
  installed = replacement;
  return previous;
}

}  // namespace runtime
