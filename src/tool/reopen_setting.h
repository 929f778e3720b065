// The settings for a log that the mail program keeps open, from the
// environment: PRAVEN_REOPEN (how the run asks the mail program to open
// its log again) and PRAVEN_REOPEN_WAIT (how long it may take).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/files/replacement/writer_reopen.h"

namespace praven {

inline constexpr std::string_view kReopenEntry = "PRAVEN_REOPEN";
inline constexpr std::string_view kReopenWaitEntry = "PRAVEN_REOPEN_WAIT";

// The way the settings choose, or the line that refuses them.
struct ReopenChoice {
  runtime::files::WriterReopen reopen;
  std::string refusal;  // empty when the values are taken
};

// The choice for the entries' values (nothing when unset), given the
// system's fs.lease-break-time and its signals by name. PRAVEN_REOPEN takes
// signal:NAME (NAME a signal such as HUP or SIGUSR1, any case), wait, or no
// value (the run refuses a log that another process keeps open, as it
// always did); PRAVEN_REOPEN_WAIT takes seconds in tenths ("0.5", "10")
// from 0.1 to half the lease break time, 10 when unset (or half the break
// time, if less); none where the break time is 0.
ReopenChoice chooseReopen(const std::optional<std::string>& reopen,
                          const std::optional<std::string>& wait, int leaseBreakSeconds,
                          const std::function<int(std::string_view)>& signalNumber);

// The choice for this run; a value it does not take stops the run with 5
// "Illegal function call" and the line that says which forms it takes.
runtime::files::WriterReopen reopenSetting();

}  // namespace praven
