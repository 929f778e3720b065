#include <array>

#include "runtime/files/channel.h"

namespace runtime::files::detail {
namespace {

// Indexed by the channel number; slot 0 is never used.
std::array<std::unique_ptr<Channel>, kLastChannel + 1> table;

}  // namespace

bool isChannelNumber(int16_t number) { return number >= kFirstChannel && number <= kLastChannel; }

Channel* findChannel(int16_t number) {
  if (!isChannelNumber(number)) return nullptr;
  return table[static_cast<size_t>(number)].get();
}

void installChannel(int16_t number, std::unique_ptr<Channel> channel) {
  table[static_cast<size_t>(number)] = std::move(channel);
}

std::unique_ptr<Channel> releaseChannel(int16_t number) {
  return std::move(table[static_cast<size_t>(number)]);
}

const Channel* channelOnFile(const std::string& absolute, const FileInfo* existing) {
  for (const auto& channel : table) {
    if (!channel) continue;
    if (existing && channel->hasIdentity) {
      if (channel->device == existing->device && channel->inode == existing->inode) {
        return channel.get();
      }
    } else if (channel->name == absolute) {
      return channel.get();
    }
  }
  return nullptr;
}

}  // namespace runtime::files::detail
