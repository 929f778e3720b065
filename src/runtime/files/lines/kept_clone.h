// The bulk copy's shortcut for a big kept part: where its lines are plain
// and keep their places within the blocks of the new file, they are
// checked on several threads and then copied by the system, a block-
// sharing file system sharing the blocks, in as few calls as it takes.
#pragma once

#include <cstdint>
#include <source_location>

#include "runtime/files/channels/channel.h"

namespace runtime::files::detail {

// From the source channel's position, a line start with nothing of its
// line read, copies the plain lines that follow to the target channel
// `targetNumber` in bulk and moves the source past them, its buffer
// emptied. Where the shortcut does not apply, or the system copies
// less than asked (a source cut short meanwhile), both channels are left
// as they were and the line rules copy everything.
void cloneKeptLines(Channel& source, int16_t targetNumber, Channel& target,
                    std::source_location where);

}  // namespace runtime::files::detail
