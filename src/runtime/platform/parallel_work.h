// Work shared among threads: how many processors the process may use, and
// one task run on several threads at once. The only threads of the program
// are started here.
#pragma once

#include <cstddef>
#include <functional>

namespace runtime {

// The processors this process may run on, at least 1.
size_t usableProcessors();

// Runs `task(worker)` for each worker from 0 to count - 1 at the same time,
// worker 0 on the calling thread, and returns when every one has returned.
// A worker whose thread cannot be started runs on the calling thread after
// worker 0. The task must not throw.
void runInParallel(size_t count, const std::function<void(size_t worker)>& task);

}  // namespace runtime
