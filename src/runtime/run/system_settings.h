// What the environment and the system tell a run about its settings: the
// entries of the environment, the names of signals, how long the system
// lets a lease holder keep an open waiting.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace runtime {

// The value of the environment entry `name`; nothing when there is none.
std::optional<std::string> environmentEntry(std::string_view name);

// The number of the signal called `name` (upper case, without SIG: HUP,
// USR1) that a process can catch; 0 when the system has none such.
int signalNumber(std::string_view name);

// fs.lease-break-time: how long, in seconds, an open that breaks a lease
// waits for its holder before the system ends the lease itself.
int leaseBreakSeconds();

}  // namespace runtime
