// The read-only mark of a file: no write bit at all. The services refuse to
// rewrite or delete such a file even for root, whom the system would let
// write it: the missing bits are the owner's word that it stays as it is.
#pragma once

#include "runtime/platform/file_system.h"

namespace runtime::files::detail {

inline bool isReadOnly(const FileInfo& info) { return (info.mode & 0222) == 0; }

}  // namespace runtime::files::detail
