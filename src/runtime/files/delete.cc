// Deleting the ordinary files that a name, wildcards allowed, matches.
#include <algorithm>
#include <cerrno>
#include <vector>

#include "runtime/errors/runtime_error.h"
#include "runtime/files/channel.h"
#include "runtime/files/error_mapping.h"
#include "runtime/files/file_names.h"
#include "runtime/files/files.h"
#include "runtime/files/wildcard.h"
#include "runtime/platform/platform.h"

namespace runtime::files {
namespace {

constexpr uint32_t kWriteBits = 0222;

struct Match {
  std::string path;
  FileInfo info;
};

// Regular files whose names do not begin with "." are the ordinary ones;
// the others are what a listing hides.
bool isOrdinary(std::string_view name, const FileInfo& info) {
  return !name.empty() && name[0] != '.' && info.isRegular;
}

bool meansNoSuchFile(int error) { return error == ENOENT || error == ENOTDIR; }

std::string joined(const std::string& directory, std::string_view name) {
  std::string path = directory;
  if (path.back() != '/') path += '/';
  path += name;
  return path;
}

// The ordinary files matching the absolute name, in name order. A
// directory that cannot be searched has no matches, unless the system
// gives a reason of its own.
std::vector<Match> findMatches(const std::string& absolute, std::source_location where) {
  std::vector<Match> matches;
  const std::string_view pattern = detail::lastComponentOf(absolute);
  if (!detail::hasWildcard(pattern)) {
    Match match{absolute, {}};
    const int error = platform().fileInfo(absolute, match.info);
    if (error != 0 && !meansNoSuchFile(error)) {
      raise(detail::errorNumberFor(detail::Operation::kDelete, error, absolute), where);
    }
    if (error == 0 && isOrdinary(pattern, match.info)) matches.push_back(std::move(match));
    return matches;
  }

  const std::string directory = detail::parentOf(absolute);
  std::vector<std::string> names;
  if (int error = platform().listDirectory(directory, names)) {
    if (meansNoSuchFile(error)) return matches;
    raise(detail::errorNumberFor(detail::Operation::kDelete, error, directory), where);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (name.empty() || name[0] == '.' || !detail::matchesWildcard(pattern, name)) continue;
    Match match{joined(directory, name), {}};
    if (platform().fileInfo(match.path, match.info) != 0) continue;  // gone meanwhile
    if (isOrdinary(name, match.info)) matches.push_back(std::move(match));
  }
  return matches;
}

}  // namespace

void deleteFiles(std::string_view name, std::source_location where) {
  const std::string absolute = detail::resolvedName(name, detail::Wildcards::kAllowed, where);
  const std::vector<Match> matches = findMatches(absolute, where);
  if (matches.empty()) raise(errors::kFileNotFound, where);
  // One at a time: the files deleted before a failure stay deleted.
  for (const Match& match : matches) {
    if (detail::channelOnFile(match.path, &match.info)) raise(errors::kFileAlreadyOpen, where);
    // A file without any write bit is read-only for everyone, root included.
    if ((match.info.mode & kWriteBits) == 0) raise(errors::kPathFileAccessError, where);
    if (int error = platform().remove(match.path)) {
      raise(detail::errorNumberFor(detail::Operation::kDelete, error, match.path), where);
    }
  }
}

}  // namespace runtime::files
