/*
 * Keeps the open channels in the state that runFiles() returns, asked for again on each call.
 * Lookups check the number's range, while installing and releasing index directly and rely on a
 * number already checked.
 */
#include "channel_table.h"

#include <array>
#include <cstdint>

#include "run_files.h"

namespace runtime::files::detail {
namespace {

// The run's channels, indexed by the channel number; slot 0 is never used.
auto& table() { return runFiles().channels; }

}  // namespace

Channel* findChannel(int16_t number) {
  return isChannelNumber(number) ? table()[static_cast<size_t>(number)].get() : nullptr;
}

// A free or out-of-range number raises 52 before the mode is looked at.
Channel& channelIn(int16_t number, Mode mode, ErrorNumber wrongMode, std::source_location where) {
  Channel* channel = findChannel(number);
  if (!channel) raise(errors::kBadFileNameOrNumber, where);
  if (channel->mode != mode) raise(wrongMode, where);
  return *channel;
}

void installChannel(int16_t number, std::unique_ptr<Channel> channel) {
  table()[static_cast<size_t>(number)] = std::move(channel);
}

// The move leaves the slot null. Dropping the result frees the buffer but does not close the
// handle, a plain int.
std::unique_ptr<Channel> releaseChannel(int16_t number) {
  return std::move(table()[static_cast<size_t>(number)]);
}

const Channel* channelOnFile(const std::string& absolute, const FileInfo* existing) {
  for (const auto& channel : table()) {
    if (!channel) continue;
    // A channel whose info is unknown is compared by name even when `existing` is given.
    if (existing && channel->infoKnown) {
      if (channel->info.sameFileAs(*existing)) return channel.get();
    } else if (channel->name == absolute) {
      return channel.get();
    }
  }
  return nullptr;
}

}  // namespace runtime::files::detail
