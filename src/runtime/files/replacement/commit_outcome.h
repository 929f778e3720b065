// How a commit that fails leaves the files, as one table: from where it
// stopped, whether a process already waits to write the new file, and
// whether the old file is gone, to the outcome and what the report's note
// says besides why it stopped.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/errors/runtime_error.h"

namespace runtime::files::detail {

// How a commit that stopped left the files.
enum class Outcome : uint8_t {
  kUndone,     // as before the replacement: the old file under its name, nothing else
  kNewStands,  // the new file is the log, the old one is gone
  kBothStand,  // both files stay; the note says where each is
};

// Why a step of the commit failed: the error, the line the report adds,
// and how the files were left. (Not a stop signal: those are StopRequest.)
struct Failure {
  ErrorNumber error;
  std::string note = {};
  Outcome outcome = Outcome::kUndone;
};

// Where a commit stopped.
enum class CommitPoint : uint8_t {
  kBeforeExchange,  // before the names changed, the exchange itself included
  kNamesMoved,      // after the exchange the names do not hold the files meant
  kLateWriter,      // a process keeps the old file open, and is not to be asked to reopen
  kTakeOver,        // what such processes added cannot be taken over, or its take-over failed
  kRetire,          // the old file could not be retired
  kReopenLate,      // a process asked to reopen the log did not in time (or a stop came)
  kReopenFailed,    // what processes added while they reopen the log cannot be taken over
  kPutBack,         // putting the old file back under its name failed
  // The old file is under its name again, but a process reached the new one
  // as the names went back, and the new one could not be the log again.
  kReachedAsPutBack,
  kLastSync,     // the directory sync after the old file went: it is gone
  kNotReopened,  // the old file is gone, but a signalled process has not opened the new one
  // Where the names cannot be exchanged, after the two moves:
  kMovedLateWriter,  // a process keeps the old file, now the backup, open
  kMovesUnsynced,    // the moves may not have reached the disk
};

// What the note adds to why the commit stopped.
enum class CommitNote : uint8_t {
  kNone,
  kTrimStands,          // the trimmed log stands under its name
  kUnsynced,            // the names are as the directory shows them, maybe not after a crash
  kWholeOld,            // where the whole old file is
  kWholeOldOrUnsynced,  // the same where the name still holds it, else kUnsynced
  kWhatNameHeld,        // where the whole old file is, or what the log's name held
  // kWhatNameHeld, and from which byte the old file holds what the new one
  // lacks, which a process writes after the trim: one that opened the log
  // as the names changed, or one that reopened it as asked.
  kOpenedGap,
  kReopenGap,
  // Where the whole old file is, and that a process that opened the log as
  // the names went back writes to the new file, under the name the run
  // last put it under.
  kReachedNew,
};

struct Verdict {
  Outcome outcome;
  CommitNote note;
};

// The table. Once the old file is gone the new one is the log, whatever
// stopped the commit. Before that, a stop before the exchange is undone;
// after it, the exchange is taken back unless a process may already wait
// to open the new file (its open would go through on a file about to be
// deleted): both files stay then, and so they do where the old one cannot
// be put back, or the moves without an exchange leave a writer on it or
// may not be durable, or a process reached the new file as the names went
// back and it cannot be the log again. Where the old file may hold lines
// the new one lacks (a late writer keeps it open, a take-over failed, a
// writer was late to reopen) it is never retired, and where both stay the
// note says from which byte it holds them.
[[nodiscard]] Verdict verdictOf(CommitPoint where, bool writerWaits, bool oldRetired);

// Whether, with a process waiting to write the new file, the old one is
// retired after a failure at `where` as after a commit: only where all it
// holds is in the new one, so that its own retirement is what failed. (A
// late writer's open let through on it may have written lines there.)
[[nodiscard]] bool mayRetireAfter(CommitPoint where);

}  // namespace runtime::files::detail
