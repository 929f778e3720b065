#include "file_names.h"

#include <climits>
#include <string_view>
#include <vector>

#include "name_parts.h"
#include "runtime/errors/runtime_error.h"
#include "runtime/platform/file_system.h"
#include "working_directory.h"

namespace runtime::files::detail {
namespace {

#ifdef PATH_MAX
constexpr size_t kPathLimit = PATH_MAX - 1;  // PATH_MAX counts the closing NUL
#else
constexpr size_t kPathLimit = 4095;
#endif

constexpr std::string_view kForbidden = "\"+,:;<=>[]|";

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool startsWithDrive(std::string_view name) {
  return name.size() >= 2 && isLetter(name[0]) && name[1] == ':';
}

// In a name as given both kinds of slash separate; the system's own current
// directory uses "/" only, and may hold a backslash inside a component.
bool isNameSeparator(char c) { return c == '/' || c == '\\'; }
bool isSystemSeparator(char c) { return c == '/'; }

// 64 "Bad file name" for the first character the name may not hold, if
// any: a control character, one of kForbidden, or a wildcard where none is
// allowed.
[[nodiscard]] std::optional<ErrorNumber> checkCharacters(std::string_view name,
                                                         Wildcards wildcards) {
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (static_cast<unsigned char>(c) < 32) return errors::kBadFileName;
    if (c == ':' && i == 1 && isLetter(name[0])) continue;  // a drive letter's colon
    if (kForbidden.find(c) != std::string_view::npos) return errors::kBadFileName;
    if ((c == '*' || c == '?') && wildcards == Wildcards::kRefused) return errors::kBadFileName;
  }
  return std::nullopt;
}

// Splits `path` at its separators into `components`, resolving "." and ".."
// as it goes; ".." at the root stays at the root.
void addComponents(std::string_view path, bool (*isSeparator)(char),
                   std::vector<std::string_view>& components) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !isSeparator(path[end])) ++end;
    std::string_view component = path.substr(start, end - start);
    if (component == "..") {
      if (!components.empty()) components.pop_back();
    } else if (!component.empty() && component != ".") {
      components.push_back(component);
    }
    start = end + 1;
  }
}

// The working directory as the same rules write an absolute name.
std::string normalised(const std::string& current) {
  std::vector<std::string_view> components;
  addComponents(current, isSystemSeparator, components);
  std::string path;
  for (std::string_view component : components) {
    path += '/';
    path += component;
  }
  return path.empty() ? "/" : path;
}

}  // namespace

std::optional<ErrorNumber> tryResolveName(std::string_view name, Wildcards wildcards,
                                          ResolvedName& resolved) {
  CurrentDirectory current;
  return tryResolveName(name, wildcards, resolved, current);
}

std::optional<ErrorNumber> tryResolveName(std::string_view name, Wildcards wildcards,
                                          ResolvedName& resolved, CurrentDirectory& working) {
  if (name.empty()) return errors::kBadFileName;
  if (std::optional<ErrorNumber> error = checkCharacters(name, wildcards)) return error;
  // There are no drives here, so no drive letter names one that exists.
  if (startsWithDrive(name)) return errors::kDeviceUnavailable;

  if (!working.asked) {
    working.known = fileSystem().currentDirectory(working.path) == SystemError::kNone;
    working.asked = true;
  }
  const std::string& current = working.path;
  std::vector<std::string_view> components;
  const bool knowCurrent = working.known;
  if (!isNameSeparator(name[0])) {
    if (!knowCurrent) return errors::kPathNotFound;
    addComponents(current, isSystemSeparator, components);
  }
  addComponents(name, isNameSeparator, components);

  std::string& absolute = resolved.absolute;
  absolute.clear();
  for (std::string_view component : components) {
    absolute += '/';
    absolute += component;
  }
  if (absolute.empty()) absolute.push_back('/');  // the root itself
  if (absolute.size() > kPathLimit) return errors::kBadFileName;

  const std::string_view leaf = lastComponentOf(absolute);
  if (knowCurrent && !leaf.empty() && parentOf(absolute) == normalised(current)) {
    if (std::optional<ErrorNumber> error = tryWorkingDirectory(current, resolved.directory)) {
      return error;
    }
    resolved.local = leaf;
  } else {
    resolved.directory = -1;
    resolved.local = absolute;
  }
  return std::nullopt;
}

ResolvedName resolveName(std::string_view name, Wildcards wildcards, std::source_location where) {
  ResolvedName resolved;
  if (std::optional<ErrorNumber> error = tryResolveName(name, wildcards, resolved)) {
    raise(*error, where);
  }
  return resolved;
}

}  // namespace runtime::files::detail
