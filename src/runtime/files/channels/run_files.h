// What the file services keep for a run: its open channels by number and
// the working directory's handle.
#pragma once

#include <array>
#include <memory>

#include "channel.h"
#include "channels.h"
#include "runtime/files/names/working_directory.h"

namespace runtime::files {

struct RunFiles::State {
  // Indexed by the channel number; slot 0 is never used.
  std::array<std::unique_ptr<detail::Channel>, detail::kLastChannel + 1> channels;
  detail::RunDirectory directory;  // the working directory, once a name needed it
  detail::RunDirectory* previousDirectory = nullptr;
};

namespace detail {

// The state of the newest RunFiles that lives, or the process's own.
RunFiles::State& runFiles();

}  // namespace detail
}  // namespace runtime::files
