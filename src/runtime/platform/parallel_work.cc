/*
 * Counts the processors open to the process and spreads numbered workers over threads, falling
 * back to the calling thread when threads run out.
 */
#include "parallel_work.h"

#include <sched.h>

#include <system_error>
#include <thread>
#include <vector>

namespace runtime {

size_t usableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<size_t>(count) : 1;
}

void runInParallel(size_t count, const std::function<void(size_t worker)>& task) {
  std::vector<std::thread> threads;
  size_t started = 1;
  try {
    threads.reserve(count > 0 ? count - 1 : 0);
    for (; started < count; ++started) threads.emplace_back(task, started);
  } catch (const std::system_error&) {
    // No more threads: the rest run here.
  } catch (const std::bad_alloc&) {
  }
  if (count > 0) task(0);
  // A throw skips the increment, so `started` is still the first worker without a thread: with
  // count 4 and a failure at 2, workers 2 and 3 run here.
  for (size_t worker = started; worker < count; ++worker) task(worker);
  for (std::thread& thread : threads) thread.join();
}

}  // namespace runtime
