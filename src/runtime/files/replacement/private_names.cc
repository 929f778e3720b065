// The new file's private names: it is created under the first that is
// free, or, made without a name, given the first that is free once it is
// complete.
#include <optional>
#include <string>

#include "replacement_state.h"
#include "runtime/files/names/error_mapping.h"
#include "runtime/platform/file_system.h"

namespace runtime::files::detail {
namespace {

// Names tried before every one counts as taken.
constexpr int kPrivateNameTries = 100;

// The refusal where every private name is taken, with its note.
ErrorNumber namesTaken(const State& s, std::string& note) {
  // Left by earlier runs that were killed; none of them is the log.
  note = "Every private name from " + s.shownPathOf(s.privateName(0)) + " to " +
         s.shownPathOf(s.privateName(kPrivateNameTries - 1)) +
         " is taken; they are left by earlier runs and can be removed";
  return errors::kPermissionDenied;
}

}  // namespace

std::string ReplacementState::privateName(int attempt) const {
  std::string leaf = "." + name + ".new";
  if (attempt > 0) leaf += std::to_string(attempt);
  return leaf;
}

// Gives the new file, made without a name, the first private name that is
// free; the refusal, if any.
[[nodiscard]] std::optional<ErrorNumber> nameFresh(State& s, std::string& note) {
  SystemError linked = SystemError::kExists;
  for (int attempt = 0; attempt < kPrivateNameTries && linked == SystemError::kExists; ++attempt) {
    s.fresh.name = s.privateName(attempt);
    linked = fileSystem().linkUnnamed(s.fresh.handle.get(), s.directory.get(), s.fresh.name);
  }
  if (linked == SystemError::kNone) return std::nullopt;
  s.fresh.name.clear();
  if (linked == SystemError::kExists) return namesTaken(s, note);
  return errorFor(Operation::kOpenForWriting, linked, s.pathOf(s.name));
}

// Creates the new file: where the file system can, without a name, so that
// nobody else can open it, and a kill leaves nothing, until it is complete;
// else under the first private name that is free. The refusal, if any.
// Created, never opened: a name already taken, by a link or anything else,
// is passed over for the next one.
[[nodiscard]] std::optional<ErrorNumber> createFresh(State& s, std::string& note) {
  if (s.fresh.handle.open([&](int& handle) {
        return fileSystem().createUnnamed(s.directory.get(), handle);
      }) == SystemError::kNone) {
    return std::nullopt;  // any failure: the named file tells its own
  }
  SystemError created = SystemError::kExists;
  for (int attempt = 0; attempt < kPrivateNameTries && created == SystemError::kExists; ++attempt) {
    s.fresh.name = s.privateName(attempt);
    created = s.fresh.handle.open([&](int& handle) {
      return fileSystem().createExclusive(s.directory.get(), s.fresh.name, handle);
    });
  }
  if (created == SystemError::kNone) return std::nullopt;
  s.fresh.name.clear();
  if (created == SystemError::kExists) return namesTaken(s, note);
  return errorFor(Operation::kOpenForWriting, created, s.pathOf(s.name));
}

}  // namespace runtime::files::detail
