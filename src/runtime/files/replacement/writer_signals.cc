// Whether each process that keeps the old file open may be sent the
// signal that asks it to reopen the log, decided before anything changes:
// a signal that would end, stop or do nothing to a process is never sent,
// nor one that the log's owner could not send it. (A run as root may
// signal any process, and whoever can write the log could otherwise pass
// an open descriptor of it to a process of root's and have the run signal
// that one for them.) And where leases do not apply, a process that the
// process table shows keeping the old file open is refused whatever the
// setting: its lines after the exchange would go into the deleted file.
#include <algorithm>
#include <string>
#include <vector>

#include "replacement_state.h"
#include "runtime/errors/shown_text.h"
#include "runtime/platform/clock.h"
#include "runtime/platform/processes.h"

namespace runtime::files::detail {
namespace {

// How many times, and how far apart, a writer is looked at before it is
// refused.
constexpr int kLooks = 3;
constexpr int kLookMilliseconds = 5;
// Where there are no leases: twenty looks, 5 ms to 50 ms apart, about a
// second in all (each look reads the whole process table).
constexpr int kUnleasedLooks = 20;
constexpr int kUnleasedStepMilliseconds = 5;
constexpr int kUnleasedLongestPause = 50;

// What the signal's default action would do, as the line ends.
std::string defaultShown(SignalDefault action) {
  switch (action) {
    case SignalDefault::kEnds: return "it would end";
    case SignalDefault::kStops: return "it would stop";
    case SignalDefault::kNothing: break;
  }
  return "it would not reopen the log";
}

// Why the writer is not to be sent the signal, or nothing when it may be.
std::string refusalOf(const ProcessName& writer, const WriterSignal& look,
                      const std::string& signal, const std::string& log, uint32_t owner) {
  const std::string who = processShown(writer);
  if (!look.ownerMay) {
    return who + " runs as user " + std::to_string(look.realUser) + ", whom the owner of " + log +
           " (user " + std::to_string(owner) + ") may not signal";
  }
  switch (look.taking) {
    case SignalTaking::kCaught:
    case SignalTaking::kRead: return {};
    case SignalTaking::kIgnored:
      return who + " ignores SIG" + signal + ": it would not reopen the log";
    case SignalTaking::kDefault:
      return who + " does not catch SIG" + signal + ": " + defaultShown(look.byDefault);
    case SignalTaking::kUnsure:
      return who + " does not catch SIG" + signal +
             " and waits for signals the run may not read: " + defaultShown(look.byDefault) +
             " unless it waits for that one";
    case SignalTaking::kBlocked: break;
  }
  if (look.byDefault == SignalDefault::kNothing) {
    return who + " blocks SIG" + signal + " and does not read it: it would not reopen the log";
  }
  return who + " blocks SIG" + signal + " and does not read it: " + defaultShown(look.byDefault) +
         " once it unblocks it";
}

}  // namespace

std::optional<Failure> ReplacementState::signalRefusal() const {
  if (reopen.way != WriterReopen::Way::kSignal) return std::nullopt;
  std::string note;
  for (const ProcessName& writer : processes().writersOf(old.info())) {
    WriterSignal look;
    // A process that opens the log for each line is seen holding it only
    // now and then, and is not signalled unless it holds it as the signal
    // goes: it is refused only when it is found holding the file, as it
    // stands, at every look.
    for (int looks = 0; looks < kLooks; ++looks) {
      if (looks > 0) clock().pause(kLookMilliseconds);
      look = processes().writerSignal(writer.id, old.info(), reopen.signal);
      if (look.error == SystemError::kNotFound || refusalOf(writer, look, {}, {}, 0).empty()) {
        break;
      }
    }
    // One that has closed the file since, or ended, is asked nothing.
    if (look.error == SystemError::kNotFound) continue;
    const std::string why =
        look.error != SystemError::kNone
            ? processShown(writer) +
                  " cannot be looked into, so the run cannot tell how it takes SIG" +
                  reopen.signalName
            : refusalOf(writer, look, reopen.signalName, shownPathOf(name), old.info().owner);
    note = joined(note, why);
  }
  if (note.empty()) return std::nullopt;
  return Failure{errors::kPermissionDenied, note};
}

std::optional<Failure> ReplacementState::unleasedWriterRefusal() const {
  // A process that opens the log for each line holds it for an instant:
  // the table is looked at again for about a second, as the lease is
  // retried where there are leases.
  for (int look = 0; look < kUnleasedLooks; ++look) {
    if (look > 0) clock().pause(std::min(look * kUnleasedStepMilliseconds, kUnleasedLongestPause));
    const std::vector<ProcessName> writers = processes().writersOf(old.info());
    if (writers.empty()) return std::nullopt;
    if (look + 1 < kUnleasedLooks) continue;
    std::string note;
    for (const ProcessName& writer : writers) {
      note =
          joined(note, processShown(writer) + " has " + shownPathOf(name) + " open for writing" +
                           (reopen.way == WriterReopen::Way::kRefuse
                                ? ""
                                : ", and without leases here the run cannot ask it to reopen it"));
    }
    return Failure{errors::kPermissionDenied, note};
  }
  return std::nullopt;
}

}  // namespace runtime::files::detail
