// The states a crash could leave on the disk at each moment of a run that
// a MemoryPlatform recorded.
//
// A crash after the first `prefix` operations keeps, of each file, the data
// of its last sync (none for a file never synced, all of it for one that
// was durable before the run), and of the directory the names of its last
// sync, followed by any subset of the later changes of names: those that
// survive are applied in order, and one whose file is no longer under its
// source name changes nothing (an exchange: unless both names still hold
// the files they held). A removal that took its file's last name in the
// run frees the file where it survives: every name a crash left leading to
// the file is gone with it.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/memory_platform.h"

namespace testing_support {

struct CrashState {
  size_t prefix = 0;         // operations done before the crash
  std::vector<size_t> lost;  // the changes of names that did not reach the disk, by index
  std::map<std::string, std::string> files;  // what the directory holds: name -> data
};

// Calls `visit` with every state a crash could leave in `directory`, for
// every prefix of `operations`, from the durable image taken before them.
// Returns how many states there were.
size_t forEachCrashState(const DurableImage& before, const std::vector<FileOperation>& operations,
                         uint64_t directory, const std::function<void(const CrashState&)>& visit);

// The operations done, the changes lost and the files left, for a message.
std::string describeCrash(const CrashState& state, const std::vector<FileOperation>& operations);

}  // namespace testing_support
