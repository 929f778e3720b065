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

TEST(CommitOutcome, ALateWriterUndoesTheCommitUnlessAWriterWaits) {
  expectRow({CommitPoint::kLateWriter, false, false, Outcome::kUndone, CommitNote::kNone});
  expectRow({CommitPoint::kLateWriter, true, false, Outcome::kBothStand, CommitNote::kWholeOld});
  expectRow({CommitPoint::kLateWriter, true, true, Outcome::kNewStands, CommitNote::kTrimStands});
}

TEST(CommitOutcome, AFailedTakeOverUndoesTheCommitUnlessAWriterWaits) {
  expectRow({CommitPoint::kTakeOver, false, false, Outcome::kUndone, CommitNote::kNone});
  expectRow({CommitPoint::kTakeOver, true, false, Outcome::kBothStand, CommitNote::kWholeOld});
}

TEST(CommitOutcome, AnOldFileThatCannotBeRetiredIsTheLogAgainUnlessAWriterWaits) {
  expectRow({CommitPoint::kRetire, false, false, Outcome::kUndone, CommitNote::kNone});
  expectRow({CommitPoint::kRetire, true, false, Outcome::kBothStand, CommitNote::kWholeOld});
  expectRow({CommitPoint::kRetire, true, true, Outcome::kNewStands, CommitNote::kTrimStands});
}

TEST(CommitOutcome, AWriterLateToReopenUndoesTheCommitUnlessAnotherWaits) {
  expectRow({CommitPoint::kReopenLate, false, false, Outcome::kUndone, CommitNote::kNone});
  expectRow({CommitPoint::kReopenLate, true, false, Outcome::kBothStand, CommitNote::kReopenGap});
  expectRow({CommitPoint::kReopenFailed, false, false, Outcome::kUndone, CommitNote::kNone});
  expectRow(
      {CommitPoint::kReopenFailed, true, false, Outcome::kBothStand, CommitNote::kWhatNameHeld});
}

TEST(CommitOutcome, AFailedPutBackLeavesBoth) {
  for (bool waits : {false, true}) {
    expectRow(
        {CommitPoint::kPutBack, waits, false, Outcome::kBothStand, CommitNote::kWhatNameHeld});
  }
}

TEST(CommitOutcome, TheLastSyncLeavesTheNewLogStanding) {
  for (bool waits : {false, true}) {
    expectRow({CommitPoint::kLastSync, waits, true, Outcome::kNewStands, CommitNote::kUnsynced});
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

TEST(CommitOutcome, OnlyTheOldFileTheRunPutAsideIsRetiredAfterAFailure) {
  EXPECT_TRUE(mayRetireAfter(CommitPoint::kLateWriter));
  EXPECT_TRUE(mayRetireAfter(CommitPoint::kRetire));
  for (CommitPoint where :
       {CommitPoint::kBeforeExchange, CommitPoint::kNamesMoved, CommitPoint::kTakeOver,
        CommitPoint::kReopenLate, CommitPoint::kReopenFailed, CommitPoint::kPutBack}) {
    EXPECT_FALSE(mayRetireAfter(where)) << static_cast<int>(where);
  }
}

}  // namespace
}  // namespace testing_support
