/*
 * Fills, empties and searches the shared channel table; installing and releasing index it
 * unchecked, so the number must already lie within 1 to 255.
 */
#include "runtime/files/channel.h"

namespace runtime::files::detail {
void installChannel(int16_t number, std::unique_ptr<Channel> channel) {
  channelTable[static_cast<size_t>(number)] = std::move(channel);
}

std::unique_ptr<Channel> releaseChannel(int16_t number) {
  return std::move(channelTable[static_cast<size_t>(number)]);
}

const Channel* channelOnFile(const std::string& absolute, const FileInfo* existing) {
  for (const auto& channel : channelTable) {
    if (!channel) continue;
    // When both identities are known the names are not compared, so two names of one inode still
    // match.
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
