// What the file services remember of a file moved aside: from the move
// until the file is settled (deleted once the file made in its place is
// complete, or put back), a run that stops puts it back.
#pragma once

#include <optional>

#include "file_names.h"
#include "runtime/errors/runtime_error.h"
#include "runtime/platform/platform.h"

namespace runtime::files::detail {

struct MoveRecord {
  bool made = false;                   // moveAside was called and nothing has settled it
  bool moved = false;                  // the file bears the new name
  ResolvedName from;                   // its old name, where its replacement is made
  ResolvedName to;                     // its new name
  FileInfo file;                       // the file moved, as checked before the move
  int handle = -1;                     // the file, open for reading until a channel takes it
  std::optional<ErrorNumber> refusal;  // why it was not moved, to be raised at its open
  bool replaced = false;               // a new file has been made under the old name
  bool replacementKnown = false;       // and the system told what file it is
  FileInfo replacement;
};

MoveRecord& moveRecord();

// The file just made under `name`, which the system described as `info`
// (nullptr when it could not): when it replaces the file moved aside, the
// record notes it.
void noteCreated(const ResolvedName& name, const FileInfo* info);

// The file `info` was just deleted: when it is the file moved aside, its
// move is settled.
void settleDeleted(const FileInfo& info);

// Makes the entries of the directory holding `name` durable; a file system
// that cannot is passed over. The error, if any.
std::optional<ErrorNumber> trySyncDirectoryOf(const ResolvedName& name);

}  // namespace runtime::files::detail
