// The new file made to replace an old one gets everything the old one had,
// so that whoever used the old file notices no difference but its bytes.
#pragma once

#include <optional>

#include "runtime/errors/runtime_error.h"
#include "runtime/platform/platform.h"

namespace runtime::files::detail {

// Right after the new file `copy` is created, before anything is written to
// it: the owner and group of `original` (described by `originalInfo`).
// The error that refuses the change, if any.
std::optional<ErrorNumber> beginTwin(int original, const FileInfo& originalInfo, int copy);

// After the last write to `copy`: the permission bits, set-id bits
// included (a write or a change of owner clears those), checked with the
// system afterwards. The error that refuses them, if any.
std::optional<ErrorNumber> completeTwin(int original, const FileInfo& originalInfo, int copy);

}  // namespace runtime::files::detail
