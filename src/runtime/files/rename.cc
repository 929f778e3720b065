// Renaming files: the log moved aside to its backup, and a file put in
// place of another.
#include <cerrno>

#include "runtime/errors/runtime_error.h"
#include "runtime/files/error_mapping.h"
#include "runtime/files/file_names.h"
#include "runtime/files/files.h"
#include "runtime/platform/platform.h"

namespace runtime::files {

void moveAside(std::string_view from, std::string_view to, std::source_location where) {
  // Stands for a rename run by a command interpreter: the caller learns
  // nothing of a failure, except that the new name was already taken, which
  // must stop it before it builds anything on an older file.
  std::string source;
  std::string target;
  if (detail::resolveName(from, detail::Wildcards::kRefused, source) != 0) return;
  if (detail::resolveName(to, detail::Wildcards::kRefused, target) != 0) return;
  const int error = platform().renameNoReplace(source, target);
  if (error == 0) return;
  FileInfo existing;
  if (error == EEXIST || platform().fileInfo(target, existing) == 0) {
    raise(errors::kFileAlreadyExists, where);
  }
}

void replaceFile(std::string_view from, std::string_view to, std::source_location where) {
  const std::string source = detail::resolvedName(from, detail::Wildcards::kRefused, where);
  const std::string target = detail::resolvedName(to, detail::Wildcards::kRefused, where);
  if (int error = platform().renameReplace(source, target)) {
    raise(detail::errorNumberFor(detail::Operation::kRename, error, source), where);
  }
}

}  // namespace runtime::files
