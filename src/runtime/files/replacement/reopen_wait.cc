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
#include "runtime/platform/paced_wait.h"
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

// Sends the signal, where the run was given one, to each writer that
// still holds the old file; the ones it reached.
std::vector<ProcessName> signalAll(const State& s, const std::vector<ProcessName>& writers) {
  std::vector<ProcessName> signalled;
  if (s.reopen.way != WriterReopen::Way::kSignal) return signalled;
  for (const ProcessName& writer : writers) {
    // One that has closed the file since, or ended, needs no signal.
    if (processes().signalWriter(writer.id, s.old.info(), s.reopen.signal) == SystemError::kNone) {
      signalled.push_back(writer);
    }
  }
  return signalled;
}

// Under the read lease on the old file, which nobody writes any more: its
// tail, the new file synced, and the new file's lease let go, since no
// line can come that must go before a reopened writer's.
std::optional<ErrorNumber> takeTail(State& s) {
  if (std::optional<ErrorNumber> error = s.catchUp()) return error;
  if (std::optional<ErrorNumber> error = s.syncFresh()) return error;
  if (!s.fresh.shared()) s.fresh.share();
  return std::nullopt;
}

bool among(const std::vector<ProcessName>& processes, int id) {
  return std::ranges::any_of(processes, [&](const ProcessName& p) { return p.id == id; });
}

// Once nobody writes the old file: waits, to the end of the wait the run
// was given, until each signalled process holds the new one (one that
// closes its log on the signal may open it only for its next line). A line
// for each that has not, since its lines go nowhere; else nothing.
std::string notReopened(const State& s, const std::vector<ProcessName>& signalled,
                        PacedWait& wait) {
  std::vector<ProcessName> missing = signalled;
  for (;;) {
    const std::vector<ProcessName> holders = processes().writersOf(s.fresh.info());
    std::erase_if(missing, [&](const ProcessName& p) { return among(holders, p.id); });
    if (missing.empty() || wait.waited() >= s.reopen.waitMilliseconds ||
        processes().pendingStop() != 0) {
      break;
    }
    wait.pause();
  }
  std::string note;
  for (const ProcessName& process : missing) {
    if (!note.empty()) note += "\n";
    note += processLine(process, "closed the log and has not opened it again");
  }
  return note;
}

// A line for each process that still holds the old file when the wait
// ends: `ending` for one that has not opened the new file, and what it did
// for one that has opened it but not yet closed the old one.
std::string lateNote(const State& s, const std::string& ending) {
  const std::vector<ProcessName> late = processes().writersOf(s.old.info());
  if (late.empty()) return s.writersNote(ending, kAll);
  const std::vector<ProcessName> reopened = processes().writersOf(s.fresh.info());
  const std::string log = s.shownPathOf(s.name);
  std::string note;
  for (const ProcessName& process : late) {
    if (!note.empty()) note += "\n";
    std::string text = "has ";
    if (among(reopened, process.id)) {
      text.append("opened ").append(log).append(" again but still writes the old one");
    } else {
      text.append(log).append(" open for writing and ").append(ending);
    }
    note += processLine(process, text);
  }
  return note;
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
  const std::vector<ProcessName> signalled = signalAll(s, writers);
  PacedWait wait(kLookMilliseconds);
  for (;;) {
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
      if (std::optional<ErrorNumber> error = takeTail(s)) {
        return {ReopenWait::End::kFailed, error, {}};
      }
      return {ReopenWait::End::kReopened, std::nullopt, notReopened(s, signalled, wait)};
    }
    if (leased != SystemError::kWouldBlock) {
      return {ReopenWait::End::kFailed, errors::kPermissionDenied, s.leaseRefused(s.fresh.name())};
    }
    // A stop ends the wait as its end would: the old file is the log again.
    if (processes().pendingStop() != 0) {
      return {ReopenWait::End::kLate, std::nullopt, lateNote(s, "had not reopened it yet")};
    }
    if (wait.waited() >= s.reopen.waitMilliseconds) {
      return {ReopenWait::End::kLate, std::nullopt,
              lateNote(s, "did not reopen it within " + secondsText(s.reopen.waitMilliseconds))};
    }
    wait.pause();
  }
}

}  // namespace detail
}  // namespace runtime::files
