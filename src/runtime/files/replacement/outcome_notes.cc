// The notes that say where a commit that failed left the files, as the
// outcome table (commit_outcome.h) names them.
#include <string>

#include "replacement_state.h"

namespace runtime::files::detail {
namespace {

// The note for a name that shows another file than the one the run put
// there: what it holds now.
std::string nowUnder(const State& s, const std::string& leaf) {
  if (s.holds(leaf, s.old.info())) return s.wholeOldIn(leaf);
  return "What " + s.shownPathOf(s.name) + " held as the names were exchanged is now " +
         s.shownPathOf(leaf);
}

std::string noteOf(const State& s, CommitNote note, const std::string& at) {
  switch (note) {
    case CommitNote::kNone: return {};
    case CommitNote::kTrimStands: return s.trimStands();
    case CommitNote::kUnsynced: return s.unsyncedNote();
    case CommitNote::kWholeOld: return s.wholeOldIn(at);
    case CommitNote::kWholeOldOrUnsynced:
      return s.holds(at, s.old.info()) ? s.wholeOldIn(at) : s.unsyncedNote();
    case CommitNote::kWhatNameHeld: return nowUnder(s, at);
    case CommitNote::kReopenGap:
      // What the new file took over of the old one ends at a line end: the
      // rest is what the two files need to be one log again.
      return joined(nowUnder(s, at), "A process that reopened " + s.shownPathOf(s.name) +
                                         " writes there, after the trim; what " +
                                         s.shownPathOf(at) + " holds from byte " +
                                         std::to_string(s.consumed + 1) + " on is not in it");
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
