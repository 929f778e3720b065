// What a replacement of a file holds from its checks to its commit: the
// directory, the old file and the new one, each an object that owns its
// handle, its lease and its identity; and the steps on them that the
// public operations (replacement.cc), the lines other processes add
// (late_lines.cc) and the moves where names cannot be exchanged
// (name_moves.cc) share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "owned_handle.h"
#include "runtime/errors/runtime_error.h"
#include "runtime/platform/file_system.h"
#include "writer_reopen.h"

namespace runtime::files {
namespace detail {

// What asking for a lease came to.
enum class LeaseResult : uint8_t {
  kHeld,           // granted: nobody else has the file open as the lease excludes
  kNotApplicable,  // the file system, or this runner, has no leases: the run goes on without
  kWriter,         // another process keeps the file open for writing
  kStopped,        // a stop signal came while the run waited for a writer to go
  kFailed,         // the lease call failed: the run cannot tell, and refuses
};

// How a commit that stopped left the files.
enum class Outcome : uint8_t {
  kUndone,     // as before the replacement: the old file under its name, nothing else
  kNewStands,  // the new file is the log, the old one is gone
  kBothStand,  // both files stay; the note says where each is
};

// Why a step of the commit stopped: the error, the line the report adds,
// and how the files were left.
struct Stop {
  ErrorNumber error;
  std::string note = {};
  Outcome outcome = Outcome::kUndone;
};

// The file being replaced, as checked and opened.
struct OldLog {
  OwnedHandle handle;
  FileInfo info;
  bool leases = false;  // leases apply to it: one was granted once
  bool broken = false;  // a lease held on it was broken by another's open

  // Takes the read lease, waiting a little for a writer that holds the
  // file for an instant: a second, or a tenth of one (`brief`) where a
  // writer that holds it longer is to be asked to reopen the log anyway.
  LeaseResult lease(bool brief = false);
  // Holds the read lease from now on where leases apply: the system tells
  // of another's open, the lease is let go at once so that the opener is
  // not held, and the break is remembered.
  void watch();
  // Whether a lease held on it was broken since it was taken; ends the
  // watch.
  bool wasBroken();
};

// The file that replaces it.
struct NewLog {
  OwnedHandle handle;
  FileInfo info;
  std::string name;     // its private name, once it has one (empty while unnamed)
  bool leased = false;  // a write lease holds off every other open
  uint64_t ours = 0;    // the bytes this run wrote to it, once complete

  // Whether a process opened it for writing, or waits to: its open broke
  // the write lease. A reader's open only downgrades the lease (it cannot
  // write, so it is let be), as does the end of the system's wait for a
  // reader.
  [[nodiscard]] bool writerWaits() const;
};

struct ReplacementState {
  // The directory both names lie in, held open for the whole replacement.
  detail::OwnedHandle directory;
  std::string directoryName;  // as it was when opened, for messages when the system cannot tell
  std::string name;           // the last components of the names
  std::string backup;

  detail::OldLog old;
  detail::NewLog fresh;
  std::optional<uint64_t> consumed;  // how much of the old file the new one holds
  // What the copy saw of the old file: the block that ends where the
  // reading stopped, for the check at the commit.
  std::vector<char> lastBlock;

  // What the run does about processes that keep the old file open for
  // writing, and whether it found one at the commit: the names are then
  // exchanged with that process still writing, and it is asked to reopen.
  WriterReopen reopen;
  bool writersReopen = false;
  std::string doneNote;  // the line for a commit that completed, if any

  std::optional<ErrorNumber> refusal;  // kept for openForReading to raise
  std::string refusalNote;
  bool settled = false;      // committed or kept: nothing left to undo
  int16_t writeChannel = 0;  // the channel on the new file, while it is open

  // The new file's private name at the given attempt to name it (0 first).
  [[nodiscard]] std::string privateName(int attempt) const;
  // The name as the directory now stands, for messages; the directory's
  // own for an empty `leaf`.
  [[nodiscard]] std::string pathOf(const std::string& leaf) const;
  // The same as a note shows it: its bytes are the directory owner's, so
  // none of them may end a line of the note or be obeyed by a terminal.
  [[nodiscard]] std::string shownPathOf(const std::string& leaf) const;

  // Whether the name `leaf` holds `file` (by inode, or by the fallback
  // where inode numbers are not stable).
  [[nodiscard]] bool holds(const std::string& leaf, const FileInfo& file) const;

  // Sets `consumed`, where it is not known yet, to how far the caller read
  // the old file (its handle's offset), and gives it as `read`. The
  // refusal, if that cannot be told.
  std::optional<ErrorNumber> learnConsumed(uint64_t& read);

  // Makes the directory's names durable; a file system that cannot is
  // passed over (kNone). The system's error, if any.
  [[nodiscard]] SystemError syncNames() const;
  // The same, as the run-time error, if any.
  [[nodiscard]] std::optional<ErrorNumber> syncDirectory() const;

  // The note that says where the whole old file is: under `leaf`.
  [[nodiscard]] std::string wholeOldIn(const std::string& leaf) const;
  // The note for a directory whose last sync failed: its names are as it
  // shows them, but may not have reached the disk.
  [[nodiscard]] std::string unsyncedNote() const;
  // The note that says the trim stands under the file's name.
  [[nodiscard]] std::string trimStands() const;

  // Closes the directory and both files, which ends the leases on them.
  void closeHandles();

  // Removes the private file, when it still holds the file this run made.
  // Closed first: some servers refuse to delete a file that is open.
  void removeFresh();

  // The channel that writes the new file, when a stop comes before the
  // caller closed it: what it holds would go to a file about to be deleted.
  void discardWriteChannel();

  // Leaves everything as it was before the replacement began.
  void undo();

  // The line that names who holds the old file open for writing.
  [[nodiscard]] std::string writerNote() const;

  // The stop for a lease on the old file that was not granted, if any.
  [[nodiscard]] std::optional<detail::Stop> leaseRefusal(detail::LeaseResult result) const;

  // Appends to the new file, unchanged, what another process appended to
  // the old one after the caller read it to its end. Only whole plain
  // CR LF lines after a line end are taken over that way, since they read
  // the same whether the copy met them or not; anything else refuses.
  // While a writer may still be writing (`tailMayGrow`), a last line that
  // has no line end yet is left for a later call.
  [[nodiscard]] std::optional<ErrorNumber> catchUp(bool tailMayGrow = false);

  // Where the copy read the old file to its end in the middle of a line
  // that another process was appending (its write seen half done), and
  // the old file now holds that line whole: the new file's last line, the
  // half that the copy made a line of, is taken back, so that the line is
  // taken over whole. Anything else is left for the checks to judge.
  // `pending` when such a line is not whole in the old file yet.
  [[nodiscard]] std::optional<ErrorNumber> settleTornLine(bool& pending);

  // Checks that the old file still holds what the copy read: never shorter
  // than what was read, and the block that ended the reading as it was;
  // after a broken lease, the whole kept part read again against the new
  // file (unless not `whole`: its first and last blocks), so that an edit
  // in place is caught as well. 70 when it differs.
  [[nodiscard]] std::optional<ErrorNumber> verifyOld(bool whole = true);

  // Deletes the old file under `leaf`, and confirms through its handle that
  // it has no name left. A name that holds another file, or none any more,
  // is left as it is.
  [[nodiscard]] std::optional<ErrorNumber> removeOld(const std::string& leaf) const;

  [[nodiscard]] std::optional<ErrorNumber> syncFresh();
};

using State = ReplacementState;

// Two lines of a note as one.
std::string joined(const std::string& first, const std::string& second);

// Creates the new file: where the file system can, without a name, so that
// nobody else can open it, and a kill leaves nothing, until it is complete;
// else under the first private name that is free. The refusal, if any, with
// its note.
[[nodiscard]] std::optional<ErrorNumber> createFresh(State& s, std::string& note);
// Gives the new file, made without a name, the first private name that is
// free; the refusal, if any, with its note.
[[nodiscard]] std::optional<ErrorNumber> nameFresh(State& s, std::string& note);

// Lets through the processes that opened the old file for writing as the
// names changed, and takes over what they appended. False when one of them
// keeps the old file open, or when what they appended cannot be taken over
// (`failed` the error): the old file then holds lines the new one lacks.
bool takeOverLateWriters(State& s, std::optional<ErrorNumber>& failed);

// How the wait for processes to reopen the log ended.
struct ReopenWait {
  enum class End : uint8_t {
    kReopened,  // none holds the old file any more; its tail is taken over
    kLate,      // one still held it when the wait ran out, or a stop came
    kFailed,    // the take-over failed: `error`
  };
  End end = End::kReopened;
  std::optional<ErrorNumber> error;
  std::string note;  // who kept the old file, and where each process writes
};

// After the exchange, with processes that still hold the old file open for
// writing: asks each to reopen the log (by the signal, or not at all where
// they reopen by themselves) and takes over their lines from the old file
// while they close it, until a read lease on it shows that none is left;
// the tail then follows under that lease, and the new file is synced.
ReopenWait awaitReopen(State& s);

// Renames `from` to `to` without replacing anything, as the file system
// allows; see name_moves.cc.
[[nodiscard]] SystemError moveWithoutReplacing(const State& s, const std::string& from,
                                               const std::string& to, const FileInfo& file);

// The old file to the backup name and the new one to the old name, where
// the names cannot be exchanged in one step; the stop, if any.
std::optional<Stop> fallbackSwap(State& s);

// Takes back fallbackSwap's moves after a later failure `why`.
Stop fallbackUnswap(State& s, Stop why);

}  // namespace detail
}  // namespace runtime::files
