// The bulk copy's shortcut for a big kept part on a file system that shares
// blocks between files: where the kept lines are plain and keep their
// places within the blocks of the new file, they are checked on several
// threads and their blocks shared with the new file in one call.
#pragma once

#include <cstdint>
#include <source_location>

#include "runtime/files/channels/channel.h"

namespace runtime::files::detail {

// From the source channel's position, a line start with nothing of its
// line read, gives the plain lines that follow to the target channel
// `targetNumber` and moves the source past them, its buffer emptied.
// Where the shortcut does not apply, or the system shares less than asked
// (a source cut short meanwhile), both channels are left as they were and
// the line rules copy everything. A target whose file system shares no
// blocks takes no copies by the system from then on.
void shareKeptLines(Channel& source, int16_t targetNumber, Channel& target,
                    std::source_location where);

}  // namespace runtime::files::detail
