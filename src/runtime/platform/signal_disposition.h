// How another process would take a signal, read from its directory in the
// process table: its handlers and ignored signals (status), the mask of
// each of its threads (task/*/status), the signals it reads through a
// signalfd (fd, fdinfo) and the threads that wait in sigwait (task/*/syscall,
// and the set waited for in its memory).
#pragma once

#include <cstdint>

#include "processes.h"

namespace runtime::signal_disposition {

// The process's user ids, as the Uid line of its status gives them.
struct UserIds {
  bool known = false;
  uint32_t real = 0;
  uint32_t effective = 0;
  uint32_t saved = 0;
};

// How the process whose /proc directory is open on `directory` would take
// `signal` (1 to 64).
SignalTaking takingOf(int directory, int signal);

// Its user ids.
UserIds userIdsOf(int directory);

// Whether `owner` could send the process a signal itself: kill(2)'s rule
// for an unprivileged sender whose real and effective user are `owner`.
bool ownerMaySignal(uint32_t owner, const UserIds& ids);

// What the signal's default action does.
SignalDefault defaultOf(int signal);

}  // namespace runtime::signal_disposition
