// The platform layer: every service the run-time needs from the operating
// system, in four small interfaces, each in its own header:
//   file_system.h  files and directories, on handles and names
//   terminal.h     standard input and output, as the console sees them
//   clock.h        today's date and a short wait
//   processes.h    this process, its environment, and the others
// Each user reaches only the part it needs, through fileSystem(),
// terminal(), clock() or processes(), and includes only that header.
//
// The POSIX implementation is the default of every part. Tests install
// doubles here, at one point: a double that stands in for all four at
// once (a system in memory, the support's TestPlatform over the real
// one), or only the part it changes (a terminal of its own), the other
// parts staying POSIX.
#pragma once

#include <concepts>

#include "clock.h"
#include "file_system.h"
#include "processes.h"
#include "terminal.h"

namespace runtime {

// The parts in use; a part left null is the POSIX one.
struct Platform {
  FileSystem* fileSystem = nullptr;
  Terminal* terminal = nullptr;
  Clock* clock = nullptr;
  Processes* processes = nullptr;
};

// Installs `replacement` and returns the parts it replaces. For tests and
// tools that stand in for the system.
Platform setPlatform(const Platform& replacement);

// A double that is all four parts at once.
template <typename Double>
concept WholePlatform =
    std::derived_from<Double, FileSystem> && std::derived_from<Double, Terminal> &&
    std::derived_from<Double, Clock> && std::derived_from<Double, Processes>;

// Installs a platform for the life of the scope (tests).
class ScopedPlatform {
 public:
  explicit ScopedPlatform(const Platform& replacement) : previous_(setPlatform(replacement)) {}
  template <WholePlatform Double>
  explicit ScopedPlatform(Double& whole)
      : ScopedPlatform(Platform{&whole, &whole, &whole, &whole}) {}
  ~ScopedPlatform() { setPlatform(previous_); }
  ScopedPlatform(const ScopedPlatform&) = delete;
  ScopedPlatform& operator=(const ScopedPlatform&) = delete;

 private:
  Platform previous_;
};

}  // namespace runtime
