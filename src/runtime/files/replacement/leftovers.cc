// Files that runs killed outright left beside the log, under the backup
// name and the private names: each is named in the report, with its size
// and what it holds. One that is proven to hold no byte the log lacks is
// removed before anything else is done; any other stays, with the command
// that joins it to the log.
//
// A leftover is removed only while nobody can write it: a read lease on
// it, held from before the comparison to after the removal, proves that no
// process has it open for writing (a writer of the old log keeps writing it
// after a kill), and an open meanwhile would break the lease. It is removed
// by name only after a look-up without following links finds the file
// compared under that name. What remains: between that look-up and the
// removal, a process that may write the directory can put another file
// under the name, and the removal takes that one instead. The run sees it
// afterwards (the file it compared still has its name) and stops with 75:
// the only file lost is one that process could have removed itself.
#include <optional>
#include <string>
#include <vector>

#include "leftover_match.h"
#include "owned_handle.h"
#include "replacement_state.h"
#include "runtime/errors/shown_text.h"
#include "runtime/files/names/error_mapping.h"
#include "runtime/platform/processes.h"

namespace runtime::files::detail {
namespace {

// Private names looked at past the first; as many as a run tries.
constexpr int kPrivateNames = 100;

std::string sizeOf(const FileInfo& file) {
  return std::to_string(file.size) + (file.size == 1 ? " byte" : " bytes");
}

// What a leftover that `match` proves redundant holds.
std::string heldAs(const State& s, const LeftoverMatch& match, uint64_t size) {
  const std::string log = s.shownPathOf(s.name);
  if (size == 0) return "it is empty";
  if (match.kind == LeftoverMatch::Kind::kTailHeads) {
    return "it holds the whole old log, and " + log + " begins with its trim (its bytes from " +
           std::to_string(match.at + 1) + " on)";
  }
  if (match.at == 0) return "its bytes are the start of " + log;
  return "it holds a trim of " + log + ", whose bytes from " + std::to_string(match.at + 1) +
         " on begin with all of it";
}

// The command, run in the directory, that puts the leftover's lines before
// the log's, under the log's name, with the log's owner, group and mode.
std::string joinCommand(const State& s, const std::string& leaf) {
  const std::string left = shownText(leaf);
  const std::string log = shownText(s.name);
  return "In " + s.shownPathOf({}) + ", `chown --reference=" + log + " " + left +
         " && chmod --reference=" + log + " " + left + " && cat " + log + " >> " + left +
         " && mv -f " + left + " " + log + "` joins it to the log, its lines first";
}

// Whether another process may write the leftover open on `handle`: where
// the system leases, a read lease is taken and held (`leased`), which no
// writer gets past; else the process table must show none.
bool mayBeWritten(int handle, const FileInfo& file, bool& leased) {
  const SystemError error = fileSystem().takeLease(handle, Lease::kRead);
  leased = error == SystemError::kNone;
  if (leased) return false;
  if (error == SystemError::kWouldBlock) return true;
  return !processes().writersOf(file).empty();
}

enum class Removal : uint8_t { kRemoved, kKept, kOtherFile };

// Removes the name `leaf` once it is found to hold `held`, open on
// `handle`, as it was compared, and the lease, where one was taken, is
// unbroken: an open for writing since waits on it.
Removal removeChecked(const State& s, const std::string& leaf, int handle, const FileInfo& held,
                      bool leased) {
  FileInfo named;
  if (fileSystem().fileInfo(s.directory.get(), leaf, named) != SystemError::kNone ||
      !named.isRegular() || !named.sameFileAs(held) || named.size != held.size) {
    return Removal::kKept;
  }
  if (leased && fileSystem().leaseHeld(handle) != Lease::kRead) return Removal::kKept;
  if (fileSystem().remove(s.directory.get(), leaf) != SystemError::kNone) return Removal::kKept;
  FileInfo now;
  if (fileSystem().handleInfo(handle, now) == SystemError::kNone && now.links == 0) {
    return Removal::kRemoved;
  }
  return Removal::kOtherFile;
}

// The leftover under `leaf`, a regular file as `named` describes it: its
// line, after its removal where it is redundant; `otherFile` when the
// removal took another file than the one compared.
std::string surveyOne(State& s, const std::string& leaf, const FileInfo& named, bool logRead,
                      bool& otherFile) {
  const std::string shown =
      "Left by an earlier run: " + s.shownPathOf(leaf) + " (" + sizeOf(named) + ")";
  OwnedHandle handle;
  FileInfo held;
  if (handle.open([&](int& h) {
        return fileSystem().openForReading(s.directory.get(), leaf, h);
      }) != SystemError::kNone ||
      fileSystem().handleInfo(handle.get(), held) != SystemError::kNone || !held.isRegular() ||
      !held.sameFileAs(named)) {
    return shown + ", which the run could not read; it stays";
  }
  if (held.links != 1) return shown + ", which has another name as well; it stays";
  bool leased = false;
  if (mayBeWritten(handle.get(), held, leased)) {
    return shown + ", which another process has open for writing; it stays";
  }
  FileInfo log;
  if (!logRead || fileSystem().handleInfo(s.old.handle(), log) != SystemError::kNone) {
    return shown + ", which the run could not compare with " + s.shownPathOf(s.name) + "; it stays";
  }
  const std::optional<LeftoverMatch> match =
      matchLeftover(handle.get(), held.size, s.old.handle(), log.size);
  if (!match) {
    return shown + ", which holds lines that are not in " + s.shownPathOf(s.name) + "; it stays. " +
           joinCommand(s, leaf);
  }
  switch (removeChecked(s, leaf, handle.get(), held, leased)) {
    case Removal::kRemoved:
      return "Removed " + s.shownPathOf(leaf) + " (" + sizeOf(held) +
             ", left by an earlier run): " + heldAs(s, *match, held.size);
    case Removal::kKept: break;
    case Removal::kOtherFile:
      otherFile = true;
      return "Another process gave " + s.shownPathOf(leaf) +
             " to another file as the run removed it: that file's name is gone, and the file the "
             "run compared is still in " +
             s.shownPathOf({});
  }
  return shown + ", which changed as the run looked at it; it stays";
}

}  // namespace

std::vector<std::string> surveyLeftovers(State& s, bool logRead,
                                         std::optional<ErrorNumber>& refusal) {
  std::vector<std::string> lines;
  bool otherFile = false;
  for (int attempt = -1; attempt < kPrivateNames; ++attempt) {
    const std::string leaf = attempt < 0 ? s.backup : s.privateName(attempt);
    FileInfo named;
    const SystemError lookup = fileSystem().fileInfo(s.directory.get(), leaf, named);
    if (lookup == SystemError::kNotFound) continue;
    if (lookup != SystemError::kNone) {
      // What cannot be looked at may be a run's only copy of older lines.
      refusal = errorFor(Operation::kRename, lookup, s.pathOf(leaf));
      return lines;
    }
    // Anything but a regular file is no run's: the backup name taken by
    // it stops the run, and a private name taken is passed over.
    if (!named.isRegular()) continue;
    lines.push_back(surveyOne(s, leaf, named, logRead, otherFile));
    if (otherFile) {
      refusal = errors::kPathFileAccessError;
      return lines;
    }
  }
  return lines;
}

}  // namespace runtime::files::detail
