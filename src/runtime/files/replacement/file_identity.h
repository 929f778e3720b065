// Whether a name still holds the file the run checked and holds open.
#pragma once

#include "runtime/platform/file_system.h"

namespace runtime::files::detail {

// True when `named` (what a look-up of a name found) is the file `held`
// (what the system says of the handle the run checked). The same device
// and inode say so. Some file systems (those that reach their files by
// path, sshfs among them) give a file a new inode number when it is
// renamed; there the file is taken for the same one when it is a regular
// file on the same device with the same size, modification time, owner,
// group and mode, which nothing but a write by the owner could fake.
bool isHeldFile(const FileInfo& held, const FileInfo& named);

// The looser check for a file the run has just closed, on a server that
// may set its modification time at the close: a regular file on the same
// device with the same size, owner and group.
bool isClosedFile(const FileInfo& closed, const FileInfo& named);

}  // namespace runtime::files::detail
