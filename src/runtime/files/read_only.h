// The read-only mark of a file: no write bit at all. Such a file is
// read-only for everyone, root included, as a read-only file is on the
// systems the log comes from.
#pragma once

#include "runtime/platform/platform.h"

namespace runtime::files::detail {

inline bool isReadOnly(const FileInfo& info) { return (info.mode & 0222) == 0; }

}  // namespace runtime::files::detail
