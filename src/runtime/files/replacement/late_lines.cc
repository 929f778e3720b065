// The lines another process adds to the old file while the new one is
// written, or as the names change: taken over into the new file, as they
// stand, under the read lease that keeps any more from coming.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "replacement_state.h"
#include "runtime/files/channels/block_io.h"
#include "runtime/files/lines/line_bytes.h"
#include "runtime/files/lines/line_reader.h"
#include "runtime/files/lines/line_rules.h"
#include "runtime/files/names/error_mapping.h"
#include "runtime/platform/paced_wait.h"
#include "runtime/platform/processes.h"

namespace runtime::files {

using namespace detail;

namespace {

// A process that opened the old file just as the names were exchanged is
// let through this many times before the run stops taking over its lines.
constexpr int kMostLateWriters = 20;
// The lines another process appended are taken over in blocks of this size.
constexpr size_t kCatchUpBlock = 64 * 1024;
// Without leases, how often the old file and the process table are looked
// at after the exchange, and for how long a process may hold the old file
// before it is taken for one that keeps it open.
constexpr int kUnleasedLookMilliseconds = 2;
constexpr int kUnleasedHoldMilliseconds = 1000;

}  // namespace

namespace {

// Reads exactly `size` bytes at `offset`; false when the file has fewer or
// the read fails.
bool readAll(int handle, uint64_t offset, std::vector<char>& bytes, size_t size) {
  bytes.resize(size);
  for (size_t done = 0; done < size;) {
    size_t got = 0;
    if (fileSystem().readAt(handle, offset + done, bytes.data() + done, size - done, got) !=
            SystemError::kNone ||
        got == 0) {
      return false;
    }
    done += got;
  }
  return true;
}

// Whether the bytes hold none that the line rules change or end a line at.
bool plainText(std::string_view bytes) { return findSpecialByte(bytes) == bytes.size(); }

// Whether the file, `size` bytes long, ends with `line` and a line end;
// nothing where it cannot be read.
std::optional<bool> endsWithLine(int handle, uint64_t size, std::string_view line) {
  if (size < line.size() + 2) return false;
  std::vector<char> tail;
  if (!readAll(handle, size - line.size() - 2, tail, line.size() + 2)) return std::nullopt;
  return std::string_view(tail.data(), tail.size()) == std::string(line) + "\r\n";
}

// Whether the file, `size` bytes long, holds a line end from `from` on
// within the longest line; nothing where it cannot be read.
std::optional<bool> lineEndIn(int handle, uint64_t from, uint64_t size) {
  std::vector<char> after;
  const uint64_t ahead = std::min<uint64_t>(size - from, detail::kLongestLine + 2);
  if (!readAll(handle, from, after, static_cast<size_t>(ahead))) return std::nullopt;
  return std::string_view(after.data(), after.size()).find("\r\n") != std::string_view::npos;
}

}  // namespace

[[nodiscard]] std::optional<ErrorNumber> detail::ReplacementState::settleTornLine(bool& pending) {
  pending = false;
  const uint64_t from = consumed;
  FileInfo now;
  FileInfo made;
  if (fileSystem().handleInfo(old.handle(), now) != SystemError::kNone ||
      fileSystem().handleInfo(fresh.handle(), made) != SystemError::kNone) {
    return errors::kPathFileAccessError;
  }
  if (from == 0 || now.size < from) return std::nullopt;
  // A writer may not have written the rest of a torn line yet.
  const bool grown = now.size > from;
  // The last line read, back to the line end before it.
  const uint64_t window = std::min<uint64_t>(from, detail::kLongestLine + 2);
  std::vector<char> before;
  if (!readAll(old.handle(), from - window, before, static_cast<size_t>(window))) {
    return errors::kPathFileAccessError;
  }
  const std::string_view read(before.data(), before.size());
  if (read.ends_with("\r\n")) return std::nullopt;  // it ends at a line end: nothing was torn
  if (read.ends_with('\r')) {
    // Torn between the CR and its LF: the copy ended the line at the CR
    // and wrote both, so the LF that followed is in the new file already.
    if (!grown) {
      pending = true;
      return std::nullopt;
    }
    std::vector<char> next;
    if (!readAll(old.handle(), from, next, 1)) return errors::kPathFileAccessError;
    if (next[0] == '\n') consumed = from + 1;
    return std::nullopt;
  }
  const size_t end = read.rfind("\r\n");
  if (end == std::string_view::npos && window < from) return std::nullopt;  // no line: too long
  const std::string_view torn = read.substr(end == std::string_view::npos ? 0 : end + 2);
  if (!plainText(torn)) return std::nullopt;
  // The line rules wrote it as a line of its own, with a line end.
  const std::optional<bool> copied = endsWithLine(fresh.handle(), made.size, torn);
  if (!copied) return errors::kPathFileAccessError;
  if (!*copied) return std::nullopt;
  // The old file now holds the rest of the line, up to its line end; else
  // its writer may still be writing it.
  const std::optional<bool> whole = grown ? lineEndIn(old.handle(), from, now.size) : false;
  if (!whole) return errors::kPathFileAccessError;
  if (!*whole) {
    pending = true;
    return std::nullopt;
  }
  if (const SystemError error = fileSystem().truncate(fresh.handle(), made.size - torn.size() - 2);
      error != SystemError::kNone) {
    return detail::errorFor(detail::Operation::kTransfer, error);
  }
  consumed = from - torn.size();
  return std::nullopt;
}

void detail::ReplacementState::cutBackFresh(uint64_t before, uint64_t written) {
  FileInfo made;
  // Only where the file ends with just those bytes: nobody else has
  // written it since (its write lease holds every other open off).
  if (written == 0 || fileSystem().handleInfo(fresh.handle(), made) != SystemError::kNone ||
      made.size != before + written) {
    return;
  }
  // A cut that fails leaves the torn copy; the error said is the write's.
  (void)fileSystem().truncate(fresh.handle(), before);
}

[[nodiscard]] std::optional<ErrorNumber> detail::ReplacementState::catchUp(bool tailMayGrow) {
  const uint64_t from = consumed;
  FileInfo now;
  if (fileSystem().handleInfo(old.handle(), now) != SystemError::kNone) {
    return errors::kPathFileAccessError;
  }
  if (now.size == from) return std::nullopt;
  if (now.size < from || from == 1) return errors::kPermissionDenied;
  std::array<char, 2> lastTwo{};
  size_t got = 0;
  // What was read must end at a line end (or be nothing at all, an empty
  // log), so that the lines after it begin lines of their own.
  if (from >= 2) {
    if (fileSystem().readAt(old.handle(), from - 2, lastTwo.data(), 2, got) != SystemError::kNone ||
        got != 2) {
      return errors::kPathFileAccessError;
    }
    if (lastTwo[0] != detail::kCarriageReturn || lastTwo[1] != detail::kLineFeed) {
      return errors::kPermissionDenied;
    }
  }
  std::vector<char> block(kCatchUpBlock);
  uint64_t at = from;
  while (at < now.size) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), now.size - at));
    if (fileSystem().readAt(old.handle(), at, block.data(), want, got) != SystemError::kNone ||
        got == 0) {
      return errors::kPathFileAccessError;
    }
    const size_t plain = detail::throughLastLineEnd(std::string_view(block.data(), got));
    // A line still being written ends the take-over for now.
    if (plain == 0 && tailMayGrow && at + got == now.size) return std::nullopt;
    if (plain == 0 ||
        !detail::verbatimLines(std::string_view(block.data(), plain), 0, detail::kLongestLine)) {
      return errors::kPermissionDenied;
    }
    noteOrderOfTakeOver();
    FileInfo made;
    if (fileSystem().handleInfo(fresh.handle(), made) != SystemError::kNone) {
      return errors::kPathFileAccessError;
    }
    size_t written = 0;
    if (const SystemError error = detail::writeAll(fresh.handle(), {block.data(), plain}, written);
        error != SystemError::kNone) {
      cutBackFresh(made.size, written);
      return detail::errorFor(detail::Operation::kTransfer, error);
    }
    at += plain;
    consumed = at;
    fresh.tookOver(plain);
  }
  return std::nullopt;
}

void detail::ReplacementState::noteOrderOfTakeOver() {
  if (!fresh.shared() || linesOutOfOrder) return;
  // Anything in the new file beyond what the run put there is a reopened
  // writer's, and came first although the lines taken over now are older.
  FileInfo made;
  linesOutOfOrder = fileSystem().handleInfo(fresh.handle(), made) != SystemError::kNone ||
                    made.size > fresh.ours();
}

namespace detail {

Failure takeOverRefusal(const State& s, ErrorNumber error) {
  return Failure{error, error == errors::kPermissionDenied
                            ? "What another process added to " + s.shownPathOf(s.name) +
                                  " during the run cannot be taken over as whole lines"
                            : std::string()};
}

// Lets through the processes that opened the old file for writing while
// the names were exchanged, and takes over what they appended; the new
// file is the log now and is leased for writing, so nobody else writes it
// meanwhile, and it is written only at its end, so that a writer the
// system let in all the same never has a line written over.
std::optional<Failure> takeOverLateWriters(State& s, const std::string& oldAt, bool& writerStays) {
  writerStays = true;
  for (int round = 0; round < kMostLateWriters; ++round) {
    if (s.old.leaseHeld()) {
      writerStays = false;
      // A writer let in may have written over kept lines before it closed.
      return round == 0 ? std::nullopt : s.verifyKeptAgain();
    }
    s.old.letOpenThrough();  // the waiting open goes through, on the old file
    // A stop that comes now is carried out once the commit is done. One
    // that comes while a writer holds the old file leaves it that writer's.
    const LeaseResult granted = s.old.lease();
    if (granted == LeaseResult::kFailed) {
      return Failure{errors::kPermissionDenied, s.leaseRefused(oldAt)};
    }
    if (granted != LeaseResult::kHeld) return std::nullopt;
    if (std::optional<ErrorNumber> error = s.catchUp()) return takeOverRefusal(s, *error);
    if (std::optional<ErrorNumber> error = s.syncFresh()) return Failure{*error};
  }
  writerStays = !s.old.leaseHeld();
  return writerStays ? std::nullopt : s.verifyKeptAgain();
}

namespace {

// Without leases, from the exchange on: what the old file gained is taken
// over, and where the new file held another process's lines by then (one
// that opened the log anew), the lines may be out of order. Whether
// anything was taken over, in `took`.
std::optional<ErrorNumber> takeOverUnleased(State& s, bool tailMayGrow, bool& took) {
  FileInfo made;
  const bool others = fileSystem().handleInfo(s.fresh.handle(), made) != SystemError::kNone ||
                      made.size > s.fresh.ours();
  const uint64_t before = s.consumed;
  std::optional<ErrorNumber> error = s.catchUp(tailMayGrow);
  took = s.consumed != before;
  if (took && others) s.linesOutOfOrder = true;
  return error;
}

}  // namespace

std::optional<Failure> takeOverUnleasedLines(State& s, bool& writerStays) {
  writerStays = false;
  PacedWait wait(kUnleasedLookMilliseconds);
  // Two looks in a row that find no writer and nothing new end it: an open
  // that met the exchange has its handle in the table by the second.
  bool quiet = false;
  bool took = false;
  for (;;) {
    wait.pause();
    if (std::optional<ErrorNumber> error = takeOverUnleased(s, true, took)) {
      return takeOverRefusal(s, *error);
    }
    const bool held = !processes().writersOf(s.old.info()).empty();
    if (!held && quiet && !took) break;
    quiet = !held && !took;
    if (wait.waited() >= kUnleasedHoldMilliseconds) {
      writerStays = held;
      break;
    }
  }
  // A last line left without its end now is one nobody will end.
  if (!writerStays) {
    if (std::optional<ErrorNumber> error = takeOverUnleased(s, false, took)) {
      return takeOverRefusal(s, *error);
    }
  }
  if (std::optional<ErrorNumber> error = s.syncFresh()) return Failure{*error};
  return std::nullopt;
}

}  // namespace detail
}  // namespace runtime::files
