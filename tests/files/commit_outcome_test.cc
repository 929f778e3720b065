// The table of how a commit that fails leaves the files, row by row: where
// it stopped, whether a process already waits to write the new file, and
// whether the old file is gone.
#include "runtime/files/replacement/commit_outcome.h"

#include "gtest/gtest.h"

namespace testing_support {
namespace {

using runtime::files::detail::CommitNote;
using runtime::files::detail::CommitPoint;
using runtime::files::detail::mayRetireAfter;
using runtime::files::detail::Outcome;
using runtime::files::detail::verdictOf;

struct Row {
  CommitPoint where;
  bool writerWaits;
  bool oldRetired;
  Outcome outcome;
  CommitNote note;
};

void expectRow(const Row& row) {
  SCOPED_TRACE(testing::Message() << "point " << static_cast<int>(row.where) << ", writer "
                                  << row.writerWaits << ", retired " << row.oldRetired);
  const auto verdict = verdictOf(row.where, row.writerWaits, row.oldRetired);
  EXPECT_EQ(verdict.outcome, row.outcome);
  EXPECT_EQ(verdict.note, row.note);
}

TEST(CommitOutcome, AStopBeforeTheExchangeIsUndone) {
  for (bool waits : {false, true}) {
    expectRow({CommitPoint::kBeforeExchange, waits, false, Outcome::kUndone, CommitNote::kNone});
  }
}

TEST(CommitOutcome, NamesNotAsExchangedAreTakenBackUnlessAWriterWaits) {
  expectRow({CommitPoint::kNamesMoved, false, false, Outcome::kUndone, CommitNote::kNone});
  expectRow(
      {CommitPoint::kNamesMoved, true, false, Outcome::kBothStand, CommitNote::kWhatNameHeld});
}

// A late writer that keeps the old file open may have written lines there
// that the new one lacks: with a writer waiting on the new file, both stay,
// with the byte from which the old one holds them.
TEST(CommitOutcome, ALateWriterUndoesTheCommitUnlessAWriterWaits) {
  expectRow({CommitPoint::kLateWriter, false, false, Outcome::kUndone, CommitNote::kNone});
  expectRow({CommitPoint::kLateWriter, true, false, Outcome::kBothStand, CommitNote::kOpenedGap});
}

// What late writers added that cannot be taken over (or whose take-over
// failed) keeps the old file: the commit is undone, or, with a writer
// waiting on the new file, both stay and the note says from which byte the
// old one holds what the new one lacks.
TEST(CommitOutcome, LinesThatCannotBeTakenOverUndoTheCommitUnlessAWriterWaits) {
  expectRow({CommitPoint::kTakeOver, false, false, Outcome::kUndone, CommitNote::kNone});
  expectRow({CommitPoint::kTakeOver, true, false, Outcome::kBothStand, CommitNote::kOpenedGap});
}

TEST(CommitOutcome, AnOldFileThatCannotBeRetiredIsTheLogAgainUnlessAWriterWaits) {
  expectRow({CommitPoint::kRetire, false, false, Outcome::kUndone, CommitNote::kNone});
  expectRow({CommitPoint::kRetire, true, false, Outcome::kBothStand, CommitNote::kWholeOld});
  expectRow({CommitPoint::kRetire, true, true, Outcome::kNewStands, CommitNote::kTrimStands});
}

TEST(CommitOutcome, AWriterLateToReopenUndoesTheCommitUnlessAnotherWaits) {
  expectRow({CommitPoint::kReopenLate, false, false, Outcome::kUndone, CommitNote::kNone});
  expectRow({CommitPoint::kReopenLate, true, false, Outcome::kBothStand, CommitNote::kReopenGap});
}

TEST(CommitOutcome, LinesThatCannotBeTakenOverAsWritersReopenUndoTheCommitUnlessAWriterWaits) {
  expectRow({CommitPoint::kReopenFailed, false, false, Outcome::kUndone, CommitNote::kNone});
  expectRow({CommitPoint::kReopenFailed, true, false, Outcome::kBothStand, CommitNote::kReopenGap});
}

TEST(CommitOutcome, AFailedPutBackLeavesBoth) {
  for (bool waits : {false, true}) {
    expectRow(
        {CommitPoint::kPutBack, waits, false, Outcome::kBothStand, CommitNote::kWhatNameHeld});
  }
}

// A new file that a process reached as the names went back, and that
// cannot be the log again, stays beside the old one, named as where that
// process writes.
TEST(CommitOutcome, ANewFileReachedAsTheNamesWentBackStays) {
  for (bool waits : {false, true}) {
    expectRow({CommitPoint::kReachedAsPutBack, waits, false, Outcome::kBothStand,
               CommitNote::kReachedNew});
  }
}

TEST(CommitOutcome, TheLastSyncLeavesTheNewLogStanding) {
  for (bool waits : {false, true}) {
    expectRow({CommitPoint::kLastSync, waits, true, Outcome::kNewStands, CommitNote::kUnsynced});
  }
}

// A signalled process that has not opened the new log does not take the
// trim back: the old log is gone, and the report says the trim stands.
TEST(CommitOutcome, AProcessThatDidNotReopenLeavesTheTrimStanding) {
  for (bool waits : {false, true}) {
    expectRow(
        {CommitPoint::kNotReopened, waits, true, Outcome::kNewStands, CommitNote::kTrimStands});
  }
}

TEST(CommitOutcome, MovesWithoutAnExchangeAreLeftForALateWriterOrAnUnsyncedDirectory) {
  for (bool waits : {false, true}) {
    expectRow(
        {CommitPoint::kMovedLateWriter, waits, false, Outcome::kBothStand, CommitNote::kWholeOld});
    expectRow({CommitPoint::kMovesUnsynced, waits, false, Outcome::kBothStand,
               CommitNote::kWholeOldOrUnsynced});
  }
}

TEST(CommitOutcome, OnceTheOldFileIsGoneTheNewOneIsTheLog) {
  for (CommitPoint where : {CommitPoint::kNamesMoved, CommitPoint::kLateWriter,
                            CommitPoint::kRetire, CommitPoint::kReopenLate}) {
    expectRow({where, true, true, Outcome::kNewStands, CommitNote::kTrimStands});
  }
}

TEST(CommitOutcome, OnlyAnOldFileWhoseLinesAreAllInTheNewOneIsRetiredAfterAFailure) {
  EXPECT_TRUE(mayRetireAfter(CommitPoint::kRetire));
  for (CommitPoint where :
       {CommitPoint::kBeforeExchange, CommitPoint::kNamesMoved, CommitPoint::kLateWriter,
        CommitPoint::kTakeOver, CommitPoint::kReopenLate, CommitPoint::kReopenFailed,
        CommitPoint::kPutBack, CommitPoint::kReachedAsPutBack}) {
    EXPECT_FALSE(mayRetireAfter(where)) << static_cast<int>(where);
  }
}

}  // namespace
}  // namespace testing_support
