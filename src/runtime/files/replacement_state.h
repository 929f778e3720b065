// What a replacement of a file holds from its checks to its commit, and the
// steps on it that the public operations (replacement.cc), the lines other
// processes add (late_lines.cc) and the moves where names cannot be
// exchanged (name_moves.cc) share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "files.h"
#include "runtime/errors/runtime_error.h"
#include "runtime/platform/platform.h"

namespace runtime::files {

struct Replacement::State {
  // The directory both names lie in, held open for the whole replacement.
  int directory = -1;
  std::string directoryName;  // as it was when opened, for messages when the system cannot tell
  std::string name;           // the last components of the names
  std::string backup;
  std::string privateName;

  int old = -1;  // the checked file
  FileInfo oldInfo;
  int fresh = -1;  // the new file, once created
  FileInfo freshInfo;
  bool leases = false;               // the system grants leases on the old file
  bool freshLeased = false;          // and a write lease on the new one
  std::optional<uint64_t> consumed;  // how much of the old file the new one holds

  std::optional<ErrorNumber> refusal;  // kept for openForReading to raise
  std::string refusalNote;
  bool settled = false;      // committed or kept: nothing left to undo
  int16_t writeChannel = 0;  // the channel on the new file, while it is open

  // The name as the directory now stands, for messages.
  std::string pathOf(const std::string& leaf) const;

  // Whether the name `leaf` holds `file` (by inode, or by the fallback
  // where inode numbers are not stable).
  bool holds(const std::string& leaf, const FileInfo& file) const;

  // Makes the directory's names durable; a file system that cannot is
  // passed over (kNone). The system's error, if any.
  SystemError syncNames() const;
  // The same, as the run-time error, if any.
  std::optional<ErrorNumber> syncDirectory() const;

  // The note that says where the whole old file is: under `leaf`.
  std::string wholeOldIn(const std::string& leaf) const;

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
  std::string writerNote() const;

  // Whether a process opened the new file for writing, or waits to: its
  // open broke the write lease. A reader's open only downgrades the lease
  // (it cannot write, so it is let be), as does the end of the system's
  // wait for a reader.
  bool writerAtFresh() const;

  // Takes the read lease on the old file, waiting a little for a writer
  // that holds it for an instant. False when one holds it longer.
  bool leaseOld();

  // Appends to the new file, unchanged, what another process appended to
  // the old one after the caller read it to its end. Only whole plain
  // CR LF lines after a line end are taken over that way, since they read
  // the same whether the copy met them or not; anything else refuses.
  std::optional<ErrorNumber> catchUp();

  // Deletes the old file under `leaf`. A name that holds another file, or
  // none any more, is left as it is; a look-up that fails stops the run
  // as the removal's failure would, since the old file may still be there.
  std::optional<ErrorNumber> removeOld(const std::string& leaf) const;

  std::optional<ErrorNumber> syncFresh();
};

namespace detail {

using State = Replacement::State;

// Lets through the processes that opened the old file for writing as the
// names changed, and takes over what they appended. False when one of them
// keeps the old file open.
bool takeOverLateWriters(State& s);

// Renames `from` to `to` without replacing anything, as the file system
// allows; see name_moves.cc.
SystemError moveWithoutReplacing(const State& s, const std::string& from, const std::string& to,
                                 const FileInfo& file);

// The old file to the backup name and the new one to the old name, where
// the names cannot be exchanged in one step; the error that stops it, and
// the note where the log is when it cannot be put back.
std::optional<ErrorNumber> fallbackSwap(State& s, std::string& note);

// Takes back fallbackSwap's moves after a later failure.
void fallbackUnswap(State& s, std::string& note);

}  // namespace detail
}  // namespace runtime::files
