// The wait, after the exchange, for processes that kept the old file open
// to open the log again: each is asked (by the signal the run was given,
// sent only to a process that holds the old file for writing, through a
// handle that pins it), their lines are taken over from the old file as
// they come, and once none is left the tail follows under a read lease.
//
// The new file's write lease holds a reopen off until the old file's last
// line is in, for a writer that closes the old file before it opens the new
// one: its lines stay in order. Two kinds of writer cannot wait on it:
//   - one that opens the new file before it closes the old one, and would
//     wait in its open for the run, which waits for it to close: its open
//     breaks the lease, the old file's lines (all it wrote, since it is in
//     its open) are taken over at once and the lease is let go;
//   - one that holds the old file non-blocking, whose reopen would fail at
//     once on the lease: the lease is let go before it is asked.
// From then on a writer that has reopened writes the new file beside the
// run, and lines another process writes to the old file meanwhile are
// taken over as they come; where that puts some after a reopened writer's
// own, the run says so.
#include <algorithm>
#include <limits>
#include <optional>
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

// Takes over what the old file holds now, and lets the new file's lease
// go; the error of the take-over, if any.
std::optional<ErrorNumber> shareFresh(State& s) {
  if (std::optional<ErrorNumber> error = s.catchUp(true)) return error;
  s.fresh.share();
  return std::nullopt;
}

}  // namespace

namespace detail {

ReopenWait awaitReopen(State& s) {
  const std::vector<ProcessName> writers = processes().writersOf(s.old.info());
  if (std::ranges::any_of(writers, &ProcessName::nonBlocking)) {
    if (std::optional<ErrorNumber> error = shareFresh(s)) {
      return {ReopenWait::End::kFailed, error, {}};
    }
  }
  if (s.reopen.way == WriterReopen::Way::kSignal) {
    for (const ProcessName& writer : writers) {
      // One that has closed the file since, or ended, needs no signal.
      (void)processes().signalWriter(writer.id, s.old.info(), s.reopen.signal);
    }
  }
  for (int waited = 0;; waited += kLookMilliseconds) {
    // A writer's open waits on the lease: it wrote its last line to the old
    // file before it, so that line is taken over first, and the open let
    // through.
    if (!s.fresh.shared() && s.fresh.writerWaits()) {
      if (std::optional<ErrorNumber> error = shareFresh(s)) {
        return {ReopenWait::End::kFailed, error, {}};
      }
    }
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
