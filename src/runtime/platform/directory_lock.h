// Who holds the lock (flock) on a directory, from the process table, and
// whether each could write the directory: only such a holder may keep a
// run from working there, since anyone who can open a directory, reading
// alone, can take its lock.
#pragma once

#include <vector>

#include "processes.h"

namespace runtime::directory_lock {

struct Holder {
  ProcessName process;
  bool mayWrite = false;  // could add and remove names in the directory
};

// The processes, this one among them, that hold a lock on the directory
// open on `directory` through a handle of theirs; those the run may not
// look into are passed over.
std::vector<Holder> holdersOf(int directory);

}  // namespace runtime::directory_lock
