// The wait, after the exchange, for processes that kept the old file open
// to open the log again: each is asked (by the signal the run was given,
// sent only to a process that holds the old file for writing, through a
// handle that pins it), their lines are taken over from the old file as
// they come, and once none is left the tail follows under a read lease.
// Meanwhile the new file's write lease holds off every open of the log, so
// that a reopen goes through only when the old file's last line is in.
#include <limits>
#include <string>
#include <vector>

#include "replacement_state.h"
#include "runtime/platform/clock.h"
#include "runtime/platform/processes.h"

namespace runtime::files {

using namespace detail;

namespace {

// How often the old file is looked at while the processes reopen the log.
constexpr int kLookMilliseconds = 2;
// Every process that still holds the old file is named.
constexpr size_t kAll = std::numeric_limits<size_t>::max();

// "10 s", "0.5 s".
std::string secondsText(int milliseconds) {
  std::string text = std::to_string(milliseconds / 1000);
  if (const int tenths = milliseconds % 1000 / 100) {
    text += '.';
    text += static_cast<char>('0' + tenths);
  }
  text += " s";
  return text;
}

}  // namespace

namespace detail {

ReopenWait awaitReopen(State& s) {
  if (s.reopen.way == WriterReopen::Way::kSignal) {
    for (const ProcessName& writer : processes().writersOf(s.old.info())) {
      // One that has closed the file since, or ended, needs no signal.
      (void)processes().signalWriter(writer.id, s.old.info(), s.reopen.signal);
    }
  }
  for (int waited = 0;; waited += kLookMilliseconds) {
    if (std::optional<ErrorNumber> error = s.catchUp(true)) {
      return {ReopenWait::End::kFailed, error, {}};
    }
    // Granted only when no process holds the old file open for writing:
    // nothing more can come, and the tail is taken over under it.
    const SystemError leased = s.old.tryLease();
    if (leased == SystemError::kNone) {
      if (std::optional<ErrorNumber> error = s.catchUp()) {
        return {ReopenWait::End::kFailed, error, {}};
      }
      if (std::optional<ErrorNumber> error = s.syncFresh()) {
        return {ReopenWait::End::kFailed, error, {}};
      }
      return {};
    }
    if (leased != SystemError::kWouldBlock) {
      return {ReopenWait::End::kFailed, errors::kPermissionDenied, s.leaseRefused(s.fresh.name())};
    }
    // A stop ends the wait as its end would: the old file is the log again.
    if (processes().pendingStop() != 0) {
      return {ReopenWait::End::kLate, std::nullopt, s.writersNote("had not reopened it yet", kAll)};
    }
    if (waited >= s.reopen.waitMilliseconds) {
      return {ReopenWait::End::kLate, std::nullopt,
              s.writersNote("did not reopen it within " + secondsText(s.reopen.waitMilliseconds),
                            kAll)};
    }
    clock().pause(kLookMilliseconds);
  }
}

}  // namespace detail
}  // namespace runtime::files
