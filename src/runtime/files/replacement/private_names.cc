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

// Tries the private names in turn with `give`, which gives the new file
// the name it is passed, until one is free; the refusal, if any, with its
// note. A name already taken, by a link or anything else, is passed over
// for the next one.
template <typename Give>
[[nodiscard]] std::optional<ErrorNumber> underFreeName(State& s, std::string& note, Give give) {
  SystemError error = SystemError::kExists;
  for (int attempt = 0; attempt < kPrivateNameTries && error == SystemError::kExists; ++attempt) {
    error = give(s.privateName(attempt));
  }
  if (error == SystemError::kNone) return std::nullopt;
  s.fresh.forgetName();
  if (error != SystemError::kExists) {
    return errorFor(Operation::kOpenForWriting, error, s.pathOf(s.name));
  }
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

std::optional<ErrorNumber> nameFresh(State& s, std::string& note) {
  return underFreeName(
      s, note, [&](const std::string& leaf) { return s.fresh.link(s.directory.get(), leaf); });
}

std::optional<ErrorNumber> createFresh(State& s, std::string& note) {
  // Made without a name, nobody else can open it; any failure here, the
  // named file tells its own.
  if (s.fresh.createUnnamed(s.directory.get()) == SystemError::kNone) return std::nullopt;
  return underFreeName(s, note, [&](const std::string& leaf) {
    return s.fresh.createNamed(s.directory.get(), leaf);
  });
}

}  // namespace runtime::files::detail
