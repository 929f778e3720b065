// The checks and the set-up that come before the main module's first
// statement, and the floating-point environment that every number
// conversion of the run relies on.
#pragma once

namespace runtime::run {

// True when the run may go on to the main module. After a start-up failure
// its message, if it has one, has been written.
bool startUp();

// Rounding to nearest, ties to even: set at start and again after every
// run-time error.
void setFloatingPointEnvironment();

}  // namespace runtime::run
