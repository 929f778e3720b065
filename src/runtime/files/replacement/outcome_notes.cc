// The notes that say where a commit that failed left the files, as the
// outcome table (commit_outcome.h) names them.
#include <string>
#include <vector>

#include "file_identity.h"
#include "owned_handle.h"
#include "replacement_state.h"
#include "runtime/platform/file_system.h"
#include "runtime/platform/processes.h"

namespace runtime::files::detail {
namespace {

// The note for an old file that is under none of the names the run put it
// under: another process moved it, or removed it (its handle, where still
// open, tells which).
std::string oldFileLost(const State& s, const std::string& leaf) {
  FileInfo now;
  std::string note;
  if (s.old.isOpen() && fileSystem().handleInfo(s.old.handle(), now) == SystemError::kNone &&
      now.links == 0) {
    note = "Another process removed or replaced the old " + s.shownPathOf(s.name) +
           " during the run: it is gone";
  } else {
    note = "Another process moved the old " + s.shownPathOf(s.name) +
           " during the run: it is not in " + s.shownPathOf(leaf) + ", nor in " +
           s.shownPathOf(s.name);
  }
  // What the log's name holds then is said as well, where it is the trim.
  if (!s.holds(s.name, s.fresh.info())) return note;
  return joined(note, "The trimmed log is in " + s.shownPathOf(s.name));
}

// Whether `leaf`, opened without following a link, is `file`: a look-up
// may answer that a name is free when it is not.
bool opensAs(const State& s, const std::string& leaf, const FileInfo& file) {
  OwnedHandle handle;
  if (handle.open([&](int& h) {
        return fileSystem().openForReading(s.directory.get(), leaf, h);
      }) != SystemError::kNone) {
    return false;
  }
  FileInfo opened;
  return fileSystem().handleInfo(handle.get(), opened) == SystemError::kNone &&
         isHeldFile(file, opened);
}

// Where the whole old file is, as the names show it now: under `leaf`,
// under its own name (nothing to add: the log is as it was), or neither.
std::string wholeOldWhere(const State& s, const std::string& leaf) {
  if (s.holds(leaf, s.old.info()) || opensAs(s, leaf, s.old.info())) return s.wholeOldIn(leaf);
  if (s.holds(s.name, s.old.info())) return {};
  return oldFileLost(s, leaf);
}

// The note for a name that shows another file than the one the run put
// there: what it holds now. Only a name that still holds a file other
// than the two is said to hold what the log's name held at the exchange.
std::string nowUnder(const State& s, const std::string& leaf) {
  if (s.holds(leaf, s.old.info()) || s.holds(s.name, s.old.info()) ||
      s.holds(leaf, s.fresh.info())) {
    return wholeOldWhere(s, leaf);
  }
  FileInfo named;
  if (fileSystem().fileInfo(s.directory.get(), leaf, named) != SystemError::kNone) {
    return oldFileLost(s, leaf);
  }
  return "What " + s.shownPathOf(s.name) + " held as the names were exchanged is now " +
         s.shownPathOf(leaf);
}

// Who writes the new file, after the trim: the processes that hold it
// now, or, where none does any more, what one that opened it left there.
std::string reopenedNote(const State& s) {
  const std::string log = s.shownPathOf(s.name);
  const std::vector<ProcessName> reopened = processes().writersOf(s.fresh.info());
  if (reopened.empty()) return "Lines that another process wrote to " + log + " follow the trim";
  std::string note;
  for (const ProcessName& process : reopened) {
    if (!note.empty()) note += "\n";
    note += processLine(process, "reopened " + log + " and writes there, after the trim");
  }
  return note;
}

// The note for a take-over that ended short of the old file's end, with
// the old file under `at`: `who` writes the new file after the trim; what
// the new file took over of the old one ends at a line end, and the rest is
// what the two files need to be one log again.
std::string gapNote(const State& s, const std::string& at, const std::string& who) {
  return joined(nowUnder(s, at), who + "; what " + s.shownPathOf(at) + " holds from byte " +
                                     std::to_string(s.consumed + 1) + " on is not in it");
}

// The note for a new file, under `at`, that a process reached as the
// names went back: where the old file is, where it is not under its own
// name, and where that process's lines go.
std::string reachedNote(const State& s, const std::string& at) {
  const std::string where = s.holds(at, s.fresh.info())
                                ? s.shownPathOf(at)
                                : "the trimmed log, which is no longer under " + s.shownPathOf(at);
  return joined(s.holds(s.name, s.old.info()) ? std::string() : oldFileLost(s, at),
                "A process that opened " + s.shownPathOf(s.name) +
                    " as the names went back writes to " + where + ", after the trim");
}

std::string noteOf(const State& s, CommitNote note, const std::string& at) {
  switch (note) {
    case CommitNote::kNone: return {};
    case CommitNote::kTrimStands: return s.trimStands();
    case CommitNote::kUnsynced: return s.unsyncedNote();
    case CommitNote::kWholeOld: return wholeOldWhere(s, at);
    case CommitNote::kWholeOldOrUnsynced:
      return s.holds(at, s.old.info()) ? s.wholeOldIn(at) : s.unsyncedNote();
    case CommitNote::kWhatNameHeld: return nowUnder(s, at);
    case CommitNote::kOpenedGap:
      return gapNote(
          s, at,
          "A process that opened " + s.shownPathOf(s.name) + " writes there, after the trim");
    case CommitNote::kReopenGap: return gapNote(s, at, reopenedNote(s));
    case CommitNote::kReachedNew: return reachedNote(s, at);
  }
  return {};
}

}  // namespace

Failure concluded(const State& s, Failure why, CommitPoint where, bool writerWaits, bool oldRetired,
                  const std::string& at) {
  const Verdict verdict = verdictOf(where, writerWaits, oldRetired);
  why.outcome = verdict.outcome;
  why.note = joined(why.note, noteOf(s, verdict.note, at));
  return why;
}

}  // namespace runtime::files::detail
