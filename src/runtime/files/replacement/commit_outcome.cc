/*
 * Maps the point where a commit stopped to an outcome and a note by ordered tests, the first match
 * deciding.
 */
#include "commit_outcome.h"

namespace runtime::files::detail {

Verdict verdictOf(CommitPoint where, bool writerWaits, bool oldRetired) {
  // Comes before the oldRetired test, which would otherwise answer kTrimStands and drop the word
  // that the names are unsynced.
  if (where == CommitPoint::kLastSync) return {Outcome::kNewStands, CommitNote::kUnsynced};
  if (oldRetired) return {Outcome::kNewStands, CommitNote::kTrimStands};
  switch (where) {
    case CommitPoint::kBeforeExchange: return {Outcome::kUndone, CommitNote::kNone};
    case CommitPoint::kPutBack: return {Outcome::kBothStand, CommitNote::kWhatNameHeld};
    case CommitPoint::kReachedAsPutBack: return {Outcome::kBothStand, CommitNote::kReachedNew};
    case CommitPoint::kMovedLateWriter: return {Outcome::kBothStand, CommitNote::kWholeOld};
    case CommitPoint::kMovesUnsynced: return {Outcome::kBothStand, CommitNote::kWholeOldOrUnsynced};
    default: break;
  }
  // From here the verdict hangs on the waiting writer: kNamesMoved gives kUndone without one,
  // kBothStand with one.
  if (!writerWaits) return {Outcome::kUndone, CommitNote::kNone};
  switch (where) {
    case CommitPoint::kNamesMoved: return {Outcome::kBothStand, CommitNote::kWhatNameHeld};
    case CommitPoint::kLateWriter:
    case CommitPoint::kTakeOver: return {Outcome::kBothStand, CommitNote::kOpenedGap};
    case CommitPoint::kReopenFailed:
    case CommitPoint::kReopenLate: return {Outcome::kBothStand, CommitNote::kReopenGap};
    // kRetire ends here when a writer waits.
    default: return {Outcome::kBothStand, CommitNote::kWholeOld};
  }
}

bool mayRetireAfter(CommitPoint where) { return where == CommitPoint::kRetire; }

}  // namespace runtime::files::detail
