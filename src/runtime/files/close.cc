// Closing one channel or all of them.
#include <cerrno>

#include "runtime/errors/runtime_error.h"
#include "runtime/files/block_io.h"
#include "runtime/files/channel.h"
#include "runtime/files/error_mapping.h"
#include "runtime/files/files.h"
#include "runtime/platform/platform.h"

namespace runtime::files {
namespace {

using detail::Channel;

// Special files such as /dev/null cannot be synced and need not be; on a
// regular file the same errors mean the data may not be on the disk.
bool syncDoesNotApply(const Channel& channel, int error) {
  return !channel.isRegular && (error == EINVAL || error == ENOTSUP || error == EROFS);
}

// 0, or the run-time error that the write-out or the sync of a channel
// open for writing meets.
int finishWriting(Channel& channel) {
  if (int error = detail::writeOut(channel)) return error;
  const int error = platform().sync(channel.handle);
  if (error == 0 || syncDoesNotApply(channel, error)) return 0;
  return detail::errorNumberFor(detail::Operation::kTransfer, error);
}

// Closes an open channel. The channel is freed whatever happens, so that a
// failure is reported once and the next close of all channels goes on
// with the others.
void closeChannel(int16_t number, std::source_location where) {
  std::unique_ptr<Channel> channel = detail::releaseChannel(number);
  int error = 0;
  if (channel->mode == detail::Mode::kWriting) error = finishWriting(*channel);
  const int closed = platform().close(channel->handle);
  if (error == 0 && closed != 0)
    error = detail::errorNumberFor(detail::Operation::kTransfer, closed);
  if (error != 0) raise(error, where);
}

}  // namespace

void close(int16_t channel, std::source_location where) {
  if (!detail::isChannelNumber(channel)) raise(errors::kBadFileNameOrNumber, where);
  if (detail::findChannel(channel)) closeChannel(channel, where);
}

void closeAll(std::source_location where) {
  for (int number = detail::kFirstChannel; number <= detail::kLastChannel; ++number) {
    const auto channel = static_cast<int16_t>(number);
    if (detail::findChannel(channel)) closeChannel(channel, where);
  }
}

}  // namespace runtime::files
