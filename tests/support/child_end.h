// A child a test forks and does not exec ends with the test. Killed
// outright, a test would otherwise leave it running, writing into a
// directory that is gone and holding what it inherited: a lock file's
// lock lasts as long as any copy of its descriptor.
#pragma once

#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

#include <csignal>

namespace testing_support {

// Called first in the child, with the test's pid taken before the fork.
inline void endWithTheTest(pid_t test) {
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != test) _exit(1);
}

}  // namespace testing_support
