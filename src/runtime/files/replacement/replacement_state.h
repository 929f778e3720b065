// What a replacement of a file holds from its checks to its commit: the
// directory both names lie in, the old file and the new one (each an
// object that owns its handle, its lease and its identity: old_log.h,
// new_log.h), how much of the old one the new one holds; and the steps on
// them that the public operations (replacement.cc), the commit
// (commit.cc), the lines other processes add (late_lines.cc) and the moves
// where names cannot be exchanged (name_moves.cc) share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commit_outcome.h"
#include "new_log.h"
#include "old_log.h"
#include "owned_handle.h"
#include "runtime/errors/runtime_error.h"
#include "runtime/platform/file_system.h"
#include "runtime/platform/processes.h"
#include "writer_reopen.h"

namespace runtime::files {
namespace detail {

struct ReplacementState {
  // The directory both names lie in, held open for the whole replacement.
  detail::OwnedHandle directory;
  std::string directoryName;  // as it was when opened, for messages when the system cannot tell
  std::string name;           // the last components of the names
  std::string backup;

  detail::OldLog old;
  detail::NewLog fresh;
  // How much of the old file the new one holds: how far the lines were
  // read (see OldLog::readTo) when the commit began, then moved on by the
  // take-over of what was added meanwhile.
  uint64_t consumed = 0;
  // Where the kept part stood in the old file at the commit's check, and
  // its length, the new file's first bytes; `keptUnproven` where the new
  // file was longer than what was read, so that it cannot be the old
  // file's bytes as they stand.
  uint64_t keptFrom = 0;
  uint64_t keptSize = 0;
  bool keptUnproven = false;

  // What the run does about processes that keep the old file open for
  // writing.
  WriterReopen reopen;
  // Lines of the old file were taken over after a reopened writer's own
  // in the new one (its lease was let go first): both are all there, but
  // not in the order they were written.
  bool linesOutOfOrder = false;

  // What the log's name held as the names were exchanged, as the private
  // name showed it just after: what an exchange back may put under the
  // log's name again.
  FileInfo exchangedOut;

  // The new file's private name at the given attempt to name it (0 first).
  [[nodiscard]] std::string privateName(int attempt) const;
  // The name it is known by in messages: its own, else the first private
  // one, as its channel is named.
  [[nodiscard]] std::string freshName() const;
  // The name as the directory now stands, for messages; the directory's
  // own for an empty `leaf`.
  [[nodiscard]] std::string pathOf(const std::string& leaf) const;
  // The same as a note shows it: its bytes are the directory owner's, so
  // none of them may end a line of the note or be obeyed by a terminal.
  [[nodiscard]] std::string shownPathOf(const std::string& leaf) const;

  // Whether the name `leaf` holds `file` (by inode, or by the fallback
  // where inode numbers are not stable).
  [[nodiscard]] bool holds(const std::string& leaf, const FileInfo& file) const;

  // Makes the directory's names durable; a file system that cannot is
  // passed over (kNone). The system's error, if any.
  [[nodiscard]] SystemError syncNames() const;
  // The same, as the run-time error, if any.
  [[nodiscard]] std::optional<ErrorNumber> syncDirectory() const;
  // Makes the new file durable; the run-time error, if any.
  [[nodiscard]] std::optional<ErrorNumber> syncFresh();

  // The note that says where the whole old file is: under `leaf`.
  [[nodiscard]] std::string wholeOldIn(const std::string& leaf) const;
  // The note for a directory whose last sync failed: its names are as it
  // shows them, but may not have reached the disk.
  [[nodiscard]] std::string unsyncedNote() const;
  // The note that says the trim stands under the file's name.
  [[nodiscard]] std::string trimStands() const;
  // A line for each process that holds the old file open for writing (the
  // first `most` of them), naming the log, and what the process did not do
  // where `ending` says.
  [[nodiscard]] std::string writersNote(const std::string& ending = {}, size_t most = 1) const;
  // The note for a lease on the file under `leaf` that the system refused.
  [[nodiscard]] std::string leaseRefused(const std::string& leaf) const;

  // The read lease on the old file, at its open and again at the commit:
  // where leases apply, no other process may hold the file open for
  // writing, unless the run was told to ask it to reopen the log; the old
  // file is then taken for changed, and `granted` says kWriter. Else
  // `granted` is kHeld or kNotApplicable, and the refusal is given where it
  // is neither. A stop signal that comes while it waits for a writer is
  // carried out here (StopRequest): nothing has changed yet.
  [[nodiscard]] std::optional<Failure> leaseOld(LeaseResult& granted);

  // The refusal of a process that keeps the old file open and is not to be
  // sent the signal that asks for a reopen, if any: one the signal would
  // end, stop or leave as it is, or one the log's owner could not signal
  // itself (writer_signals.cc).
  [[nodiscard]] std::optional<Failure> signalRefusal() const;
  // Where leases do not apply, the refusal of a process that the process
  // table shows keeping the old file open for writing, if any: without
  // leases the run can neither tell when it has closed the file nor hold
  // its reopen off (writer_signals.cc).
  [[nodiscard]] std::optional<Failure> unleasedWriterRefusal() const;

  // Closes the directory and both files, which ends the leases on them.
  void closeHandles();
  // Removes the private file, when it still holds the file this run made.
  // Closed first: some servers refuse to delete a file that is open.
  void removeFresh();

  // Appends to the new file, unchanged, what another process appended to
  // the old one after the caller read it to its end. Only whole plain
  // CR LF lines after a line end are taken over that way, since they read
  // the same whether the copy met them or not; anything else refuses (70).
  // While a writer may still be writing (`tailMayGrow`), a last line that
  // has no line end yet is left for a later call.
  // A block that reaches the disk only in part is cut off again, so that
  // the new file never holds a torn copy of it.
  [[nodiscard]] std::optional<ErrorNumber> catchUp(bool tailMayGrow = false);
  // Before lines are taken over into a new file whose lease was let go:
  // notes whether another process's lines are already there, ahead of them.
  void noteOrderOfTakeOver();
  // Takes back the `written` bytes of a block that was appended in part to
  // the new file, which held `before` bytes, where nothing follows them.
  void cutBackFresh(uint64_t before, uint64_t written);

  // Where the copy read the old file to its end in the middle of a line
  // that another process was appending (its write seen half done), and
  // the old file now holds that line whole: the new file's last line, the
  // half that the copy made a line of, is taken back, so that the line is
  // taken over whole. Anything else is left for the checks to judge.
  // `pending` when such a line is not whole in the old file yet.
  [[nodiscard]] std::optional<ErrorNumber> settleTornLine(bool& pending);

  // Checks that the old file still holds what the copy read: never shorter
  // than what was read; after a broken lease, the whole kept part read
  // again against the new file and found to be bytes the line rules keep
  // as they stand, so that an edit in place is caught as well, whenever it
  // came (made under the lease, it decides); without leases, its first and
  // last blocks. 70 when it differs.
  [[nodiscard]] std::optional<ErrorNumber> verifyOld();
  // After a writer was let into the old file at the exchange, under the
  // lease taken again: the kept part as verifyOld checks it after a break,
  // since the writer may have edited it in place before it closed the
  // file. The refusal, if any.
  [[nodiscard]] std::optional<Failure> verifyKeptAgain();
};

using State = ReplacementState;

// Concludes the failure `why` of a commit that stopped at `where`: how it
// leaves the files, from the outcome table, and what the note adds to why,
// with `at` the name the run last put the old file under.
[[nodiscard]] Failure concluded(const State& s, Failure why, CommitPoint where, bool writerWaits,
                                bool oldRetired, const std::string& at);

// The line of a note about a process: "Process 4242 (rsyslogd) " and `text`,
// its name shown escaped.
[[nodiscard]] std::string processLine(const ProcessName& process, const std::string& text);

// Two lines of a note as one.
[[nodiscard]] std::string joined(const std::string& first, const std::string& second);

// A process as a note names it: "4242 (rsyslogd)", its command shown
// escaped; processShown() puts "Process " before it, to begin a line.
[[nodiscard]] std::string processNamed(const ProcessName& process);
[[nodiscard]] std::string processShown(const ProcessName& process);

// Creates the new file: where the file system can, without a name, so that
// nobody else can open it, and a kill leaves nothing, until it is complete;
// else under the first private name that is free. The refusal, if any, with
// its note.
[[nodiscard]] std::optional<ErrorNumber> createFresh(State& s, std::string& note);
// Looks at the backup name and every private name for a regular file left
// by an earlier run, and removes each that is proven to hold nothing that
// the old file, open and checked when `logRead`, lacks (see leftovers.cc).
// A line for each one found, removed or not. `refusal` where a name could
// not be looked at, or a removal took another file than the one compared,
// which another process put under its name meanwhile (75).
[[nodiscard]] std::vector<std::string> surveyLeftovers(State& s, bool logRead,
                                                       std::optional<ErrorNumber>& refusal);

// Gives the new file, made without a name, the first private name that is
// free; the refusal, if any, with its note.
[[nodiscard]] std::optional<ErrorNumber> nameFresh(State& s, std::string& note);

// The failure for what another process added to the old file that cannot
// be taken over: 70, where it is not whole plain lines after a line end,
// says so.
[[nodiscard]] Failure takeOverRefusal(const State& s, ErrorNumber error);

// Lets through the processes that opened the old file, now under `oldAt`,
// for writing as the names changed, and takes over what they appended.
// `writerStays` when one of them keeps the old file open (or a stop came
// while one did). The failure when what they appended cannot be taken
// over, the take-over or its sync fails, or the system refuses the old
// file's lease again: the old file may then hold lines the new one lacks.
[[nodiscard]] std::optional<Failure> takeOverLateWriters(State& s, const std::string& oldAt,
                                                         bool& writerStays);

// Where there are no leases: takes over what the processes whose opens met
// the exchange of names append to the old file, now under its private
// name, until the process table shows none of them holding it and a look
// after finds nothing new. `writerStays` when one still holds it after
// about a second. The failure as for takeOverLateWriters.
[[nodiscard]] std::optional<Failure> takeOverUnleasedLines(State& s, bool& writerStays);

// How the wait for processes to reopen the log ended.
struct ReopenWait {
  enum class End : uint8_t {
    kReopened,  // none holds the old file any more; its tail is taken over
    kLate,      // one still held it when the wait ran out, or a stop came
    kFailed,    // the take-over failed: `error`
  };
  End end = End::kReopened;
  std::optional<ErrorNumber> error;
  std::string note;  // who kept the old file, and where each process writes; or,
                     // reopened, who was signalled and has not opened the new file
};

// After the exchange, with processes that still hold the old file open for
// writing: asks each to reopen the log (by the signal, or not at all where
// they reopen by themselves) and takes over their lines from the old file
// while they close it, until a read lease on it shows that none is left;
// the tail then follows under that lease, and the new file is synced.
[[nodiscard]] ReopenWait awaitReopen(State& s);

// Renames `from` to `to` without replacing anything, as the file system
// allows; see name_moves.cc.
[[nodiscard]] SystemError moveWithoutReplacing(const State& s, const std::string& from,
                                               const std::string& to, const FileInfo& file);

// The old file to the backup name and the new one to the old name, where
// the names cannot be exchanged in one step; the failure, if any.
[[nodiscard]] std::optional<Failure> fallbackSwap(State& s);

// Takes back fallbackSwap's moves after a later failure `why`.
[[nodiscard]] Failure fallbackUnswap(State& s, Failure why);

}  // namespace detail
}  // namespace runtime::files
