// The replacement of a file by a new one, as one all-or-nothing step, and
// what it does about processes that keep the old file open for writing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/errors/runtime_error.h"
#include "writer_reopen.h"

namespace runtime::files {
namespace detail {
struct ReplacementState;  // the replacement's own
}  // namespace detail

// The replacement of a file by a new one, as one all-or-nothing step.
//
// The old file is checked and opened once, by its name in a directory the
// replacement holds open for its whole life; from then on both files are
// reached through their handles, and both names through that directory,
// wherever it is moved. The new file is made in the same directory without
// a name where the file system allows (else under a private name) and
// given everything the old one had; only when it is complete and durable
// does it take a private name and then the old one's, in one step, so the
// name always holds a whole file. The old file then goes under the backup
// name, and is deleted.
//
// Where the system has leases, no other process may hold the old file open
// for writing: one that keeps it open refuses the run with 70 "Permission
// denied"; lines that a process adds while the new file is written are
// taken over before it replaces the old one, and a process that opens the
// log while the names change waits until the replacement is complete.
// Asked to (WriterReopen), the replacement lets a process that keeps the
// old file open go on writing it, exchanges the names, asks the process to
// open the log again, takes over its lines until it has closed the old
// file, and only then lets it, waiting, open the new one: its lines follow
// the take-over, none lost, doubled or out of order. A process that does
// not reopen in time undoes the replacement (70), or, where another one
// already waits to write the new file, leaves both files and says so.
//
// A replacement that is neither committed nor kept undoes itself when it
// goes out of scope, as a run that stops leaves it: nothing has changed.
class Replacement {
 public:
  // Checks the file `name`, which is to be replaced, and opens it; then
  // looks at what earlier runs left beside it (see leftovers()). Raises 58
  // "File already exists" at once when anything still bears the name
  // `backup`.
  // Any other refusal changes nothing and is kept: openForReading raises
  // it. A link is never followed; a file that is not regular, is read-only
  // or has another name as well is refused with 75 "Path/File access
  // error".
  // A process that keeps the file open for writing is refused as above
  // unless `reopen` says how to ask it to reopen the file: the names are
  // then exchanged with it still writing (see commit).
  Replacement(std::string_view name, std::string_view backup, const WriterReopen& reopen = {},
              std::source_location where = std::source_location::current());
  ~Replacement();
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // The checked file for reading on `channel`, never opened again by name;
  // raises here the refusal that the checks kept, if any.
  void openForReading(int16_t channel,
                      std::source_location where = std::source_location::current());
  // The new file for writing on `channel`, without a name where the file
  // system allows and else under a private one, with the old file's owner,
  // group and attributes before anything is written.
  void createForWriting(int16_t channel,
                        std::source_location where = std::source_location::current());
  // Once the old file is read as far as it is to be: the new file's
  // channel is written out, synced and closed here (the caller need not),
  // and the new file, now complete, replaces the old one, which is
  // deleted. How far the old file was read is where the reading channel
  // left the file's offset, which it shares with the replacement's own
  // handle: where its last read ended, once it is closed or at the end.
  // Durable when it returns. A line for the report when there is something
  // to tell (lines another process wrote meanwhile whose order may
  // differ), else nothing.
  std::string commit(std::source_location where = std::source_location::current());
  // The lines that name what earlier runs left beside the file (under the
  // backup name or a private one), one each, removed first where it is
  // proven to hold nothing the file lacks, else left; none when nothing
  // was found.
  // The 58 raised for a backup that stays carries them as its note.
  [[nodiscard]] const std::vector<std::string>& leftovers() const { return leftovers_; }
  // The old file stays as it was; the new one goes, and so does what its
  // channel still holds.
  void keepOld(std::source_location where = std::source_location::current());

 private:
  // The checks and opens of the constructor, up to the old file's lease.
  void openOld(std::string_view name, std::string_view backup, std::source_location where);
  // Closes the channel on the new file, written out, if it is still open.
  void closeWriteChannel(std::source_location where);
  // Drops the channel on the new file, unwritten: what it holds would go
  // to a file about to be deleted.
  void discardWriteChannel();
  // Leaves everything as it was before the replacement began.
  void undo();

  std::unique_ptr<detail::ReplacementState> state_;
  std::optional<ErrorNumber> refusal_;  // kept for openForReading to raise
  std::string refusalNote_;
  std::vector<std::string> leftovers_;
  int16_t writeChannel_ = 0;  // the channel on the new file, while it may be open
  bool settled_ = false;      // committed or kept: nothing left to undo
};

}  // namespace runtime::files
