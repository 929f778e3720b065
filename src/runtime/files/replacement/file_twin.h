// The new file that is to replace an old one, made as that file's twin: its owner
// and group, its extended attributes (the access ACL and security labels
// among them), its inode flags and its mode, and nothing that the
// directory or the system gives a new file of their own accord.
#pragma once

#include <optional>

#include "runtime/errors/runtime_error.h"
#include "runtime/platform/file_system.h"

namespace runtime::files::detail {

// Right after `copy` is made (empty, readable and writable by its maker
// alone, described by `copyInfo` where the caller has just done so): gives
// it the owner and group of `original`, as `originalInfo` describes it;
// each extended attribute the run can see on `original` but
// security.capability, which a write would clear; and its inode flags
// that an owner may set. An attribute or flag of the new file that
// `original` lacks goes, a default ACL's inheritance first of all. An
// attribute of a namespace the file system does not keep is passed over.
//
// The error, if any: 75 for an immutable or append-only original, which
// cannot be replaced; 70 for whatever the system refuses to give the copy
// (61 or 57 when the disk is full or fails); what errorFor() gives for a
// detail of `original` that cannot be read. A stop signal that breaks a
// call off is carried out there, as errorFor() does. Nothing is undone:
// the caller removes the copy.
[[nodiscard]] std::optional<ErrorNumber> beginTwin(int original, const FileInfo& originalInfo,
                                                   int copy, const FileInfo* copyInfo = nullptr);

// After the last write to `copy`, before it is made durable: gives it the
// mode of `original`, set-id and sticky bits included, and
// security.capability where `original` has it (a write clears both), then
// checks that owner, group, mode, access ACL and capability are those of
// `original`.
// The error, if any, as for beginTwin(); a difference is 70.
[[nodiscard]] std::optional<ErrorNumber> completeTwin(int original, const FileInfo& originalInfo,
                                                      int copy);

}  // namespace runtime::files::detail
