#include "run_files.h"

#include "runtime/platform/file_system.h"

namespace runtime::files {
namespace {

RunFiles* newest = nullptr;

}  // namespace

RunFiles::RunFiles() : state_(std::make_unique<State>()), previous_(newest) { newest = this; }

RunFiles::~RunFiles() {
  for (std::unique_ptr<detail::Channel>& channel : state_->channels) {
    // Freed without being written out, as this class promises: the run
    // has ended, and its report is made.
    if (channel) (void)fileSystem().close(channel->handle);
  }
  if (state_->directory >= 0) (void)fileSystem().close(state_->directory);
  newest = previous_;
}

namespace detail {

RunFiles::State& runFiles() {
  static RunFiles::State processOwn;
  return newest != nullptr ? newest->state() : processOwn;
}

}  // namespace detail
}  // namespace runtime::files
