// What the file services keep for a run: its open channels by number and
// the working directory's handle.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "channel.h"
#include "channel_table.h"
#include "files.h"

namespace runtime::files {

struct RunFiles::State {
  // Indexed by the channel number; slot 0 is never used.
  std::array<std::unique_ptr<detail::Channel>, detail::kLastChannel + 1> channels;
  int directory = -1;         // the working directory, once a name needed it
  std::string directoryPath;  // its name when it was opened
};

namespace detail {

// The state of the newest RunFiles that lives, or the process's own.
RunFiles::State& runFiles();

}  // namespace detail
}  // namespace runtime::files
