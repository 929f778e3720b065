// The system's limit on how long an open waits for a lease holder
// (fs.lease-break-time), set for the life of the object. The setting is the
// whole machine's: a lock file keeps two tests that run at once, in this
// tree or another, from saving each other's value.
#pragma once

#include <string>

namespace testing_support {

class LeaseBreakTime {
 public:
  explicit LeaseBreakTime(int seconds);
  ~LeaseBreakTime();
  LeaseBreakTime(const LeaseBreakTime&) = delete;
  LeaseBreakTime& operator=(const LeaseBreakTime&) = delete;

 private:
  int lock_;
  std::string saved_;
};

// Keeps fs.lease-break-time as it is for the life of the object: the
// LeaseBreakTime objects, which change it, wait until it is gone.
class SteadyLeaseBreakTime {
 public:
  SteadyLeaseBreakTime();
  ~SteadyLeaseBreakTime();
  SteadyLeaseBreakTime(const SteadyLeaseBreakTime&) = delete;
  SteadyLeaseBreakTime& operator=(const SteadyLeaseBreakTime&) = delete;

 private:
  int lock_;
};

}  // namespace testing_support
