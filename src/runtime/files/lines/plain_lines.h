// Whether the read buffer holds plain CR LF lines from a given place on:
// the shortcut that the bulk copy and the line search both take. A block is
// checked once; the answer stays on the channel for later calls in it.
#pragma once

#include <cstddef>

#include "runtime/files/channels/channel.h"

namespace runtime::files::detail {

// The length of the plain lines that start at `at` in the channel's buffer
// and end at its last 13 10 (the first line counting `carried` characters
// more), or 0 when the block must be read by the line rules.
size_t plainLinesAt(Channel& channel, size_t at, size_t carried);

}  // namespace runtime::files::detail
