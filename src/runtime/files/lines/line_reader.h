// Line input's reading of one line, shared with the services that read
// lines in bulk so that they follow the same rules where they cannot take
// a shortcut.
#pragma once

#include <cstddef>
#include <source_location>
#include <string>

#include "runtime/files/channels/channel.h"

namespace runtime::files::detail {

// The longest line that line input delivers; a longer one is refused with
// error 5. It is one short of the longest text, 32,767 characters.
inline constexpr size_t kLongestLine = 32766;

// Whether no data remains: the physical end, or a byte 26. Reads the next
// block when the buffer is used up.
bool noDataRemains(Channel& channel, std::source_location where);

// The next line into `line`; data is known to remain.
void readLine(Channel& channel, std::string& line, std::source_location where);

}  // namespace runtime::files::detail
