#include "run_files.h"

#include "runtime/platform/file_system.h"

namespace runtime::files {
namespace {

RunFiles* newest = nullptr;

}  // namespace

RunFiles::RunFiles() : state_(std::make_unique<State>()), previous_(newest) {
  state_->previousDirectory = detail::useRunDirectory(&state_->directory);
  newest = this;
}

RunFiles::~RunFiles() {
  for (std::unique_ptr<detail::Channel>& channel : state_->channels) {
    // Freed without being written out, as this class promises: the run
    // has ended, and its report is made.
    if (channel) (void)fileSystem().close(channel->handle);
  }
  // The directory's handle is closed with the state.
  (void)detail::useRunDirectory(state_->previousDirectory);
  newest = previous_;
}

namespace detail {

RunFiles::State& runFiles() {
  static RunFiles::State processOwn;
  return newest != nullptr ? newest->state() : processOwn;
}

}  // namespace detail
}  // namespace runtime::files
