// Closing one channel or all of them.
#include "block_io.h"
#include "channel_table.h"
#include "channels.h"
#include "runtime/files/names/error_mapping.h"
#include "runtime/platform/file_system.h"

namespace runtime::files {
namespace {

using detail::Channel;

// Special files such as /dev/null cannot be synced and need not be; on a
// regular file the same errors mean the data may not be on the disk.
bool syncDoesNotApply(const Channel& channel, SystemError error) {
  return !channel.isRegular() &&
         (error == SystemError::kInvalid || error == SystemError::kNotSupported ||
          error == SystemError::kReadOnly);
}

// The run-time error, if any, that the write-out or the sync of a channel
// open for writing meets.
[[nodiscard]] std::optional<ErrorNumber> finishWriting(Channel& channel) {
  if (std::optional<ErrorNumber> error = detail::tryWriteOut(channel)) return error;
  const SystemError error = fileSystem().sync(channel.handle);
  if (error == SystemError::kNone || syncDoesNotApply(channel, error)) return std::nullopt;
  return detail::errorFor(detail::Operation::kTransfer, error);
}

// Closes an open channel. The channel is freed whatever happens, so that a
// failure is reported once and the next close of all channels goes on
// with the others.
void closeChannel(int16_t number, std::source_location where) {
  std::unique_ptr<Channel> channel = detail::releaseChannel(number);
  std::optional<ErrorNumber> error;
  if (channel->mode == detail::Mode::kWriting) error = finishWriting(*channel);
  const SystemError closed = fileSystem().close(channel->handle);
  if (!error && closed != SystemError::kNone) {
    error = detail::errorFor(detail::Operation::kTransfer, closed);
  }
  if (error) raise(*error, where);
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
