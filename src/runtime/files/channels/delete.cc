// Deleting the ordinary files that a name, wildcards allowed, matches.
#include <algorithm>
#include <vector>

#include "channel_table.h"
#include "channels.h"
#include "runtime/files/names/error_mapping.h"
#include "runtime/files/names/file_names.h"
#include "runtime/files/names/name_parts.h"
#include "runtime/files/names/read_only.h"
#include "runtime/files/names/wildcard.h"
#include "runtime/platform/file_system.h"
#include "runtime/platform/stop_check.h"

namespace runtime::files {
namespace {

struct Match {
  std::string absolute;
  std::string local;  // as the system is given it, with the directory's handle
  FileInfo info;
};

// Regular files whose names do not begin with "." are the ordinary ones;
// the others, links among them, are what a listing hides.
bool isOrdinary(std::string_view name, const FileInfo& info) {
  return !name.empty() && name[0] != '.' && info.isRegular();
}

bool meansNoSuchFile(SystemError error) {
  return error == SystemError::kNotFound || error == SystemError::kNotDirectory;
}

std::string joined(const std::string& directory, std::string_view name) {
  std::string path = directory;
  if (path.back() != '/') path += '/';
  path += name;
  return path;
}

// The ordinary files matching the name, in name order. A directory that
// cannot be searched has no matches, unless the system gives a reason of
// its own.
std::vector<Match> findMatches(const detail::ResolvedName& file, std::source_location where) {
  std::vector<Match> matches;
  const std::string_view pattern = detail::lastComponentOf(file.absolute);
  if (!detail::hasWildcard(pattern)) {
    Match match{file.absolute, file.local, {}};
    const SystemError error = fileSystem().fileInfo(file.directory, file.local, match.info);
    if (error != SystemError::kNone && !meansNoSuchFile(error)) {
      detail::raiseFor(detail::Operation::kDelete, error, file.absolute, where);
    }
    if (error == SystemError::kNone && isOrdinary(pattern, match.info)) {
      matches.push_back(std::move(match));
    }
    return matches;
  }

  const std::string parent = detail::parentOf(file.absolute);
  const bool inWorkingDirectory = file.directory >= 0;
  std::vector<std::string> names;
  if (SystemError error =
          fileSystem().listDirectory(file.directory, inWorkingDirectory ? "." : parent, names);
      error != SystemError::kNone) {
    if (meansNoSuchFile(error)) return matches;
    detail::raiseFor(detail::Operation::kDelete, error, parent, where);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (name.empty() || name[0] == '.' || !detail::matchesWildcard(pattern, name)) continue;
    Match match{joined(parent, name), inWorkingDirectory ? name : joined(parent, name), {}};
    if (fileSystem().fileInfo(file.directory, match.local, match.info) != SystemError::kNone) {
      continue;  // gone meanwhile
    }
    if (isOrdinary(name, match.info)) matches.push_back(std::move(match));
  }
  return matches;
}

}  // namespace

void deleteFiles(std::string_view name, std::source_location where) {
  const detail::ResolvedName file = detail::resolveName(name, detail::Wildcards::kAllowed, where);
  const std::vector<Match> matches = findMatches(file, where);
  if (matches.empty()) raise(errors::kFileNotFound, where);
  // Deleting may be what makes a change final: a stop asked for before it
  // still undoes the change.
  stopIfAsked();
  // One at a time: the files deleted before a failure stay deleted.
  for (const Match& match : matches) {
    if (detail::channelOnFile(match.absolute, &match.info)) raise(errors::kFileAlreadyOpen, where);
    if (detail::isReadOnly(match.info)) raise(errors::kPathFileAccessError, where);
    if (SystemError error = fileSystem().remove(file.directory, match.local);
        error != SystemError::kNone) {
      detail::raiseFor(detail::Operation::kDelete, error, match.absolute, where);
    }
  }
}

}  // namespace runtime::files
