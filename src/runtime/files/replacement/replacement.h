// The replacement of a file by a new one, as one all-or-nothing step, and
// what it does about processes that keep the old file open for writing.
#pragma once

#include <memory>
#include <source_location>
#include <string>
#include <string_view>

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
  // Checks the file `name`, which is to be replaced, and opens it. Raises
  // 58 "File already exists" at once when anything bears the name `backup`.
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
  // After both channels are closed: the new file, now complete, replaces the
  // old one, which is deleted. Durable when it returns. A line for the
  // report when there is something to tell (lines another process wrote
  // meanwhile whose order may differ), else nothing.
  std::string commit(std::source_location where = std::source_location::current());
  // The old file stays as it was; the new one goes.
  void keepOld(std::source_location where = std::source_location::current());

 private:
  std::unique_ptr<detail::ReplacementState> state_;
};

}  // namespace runtime::files
