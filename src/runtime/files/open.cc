// Opening a channel for reading or for writing.
#include <new>

#include "runtime/errors/runtime_error.h"
#include "runtime/files/channel.h"
#include "runtime/files/error_mapping.h"
#include "runtime/files/file_names.h"
#include "runtime/files/files.h"
#include "runtime/platform/platform.h"

namespace runtime::files {
namespace {

using detail::Channel;
using detail::Mode;

constexpr uint32_t kWriteBits = 0222;

// The absolute name, after the checks every open makes in this order: the
// name, the channel number, the channel being free, the record length.
std::string checkedOpen(std::string_view name, int16_t number, int32_t recordLength,
                        size_t& bufferSize, std::source_location where) {
  std::string absolute = detail::resolvedName(name, detail::Wildcards::kRefused, where);
  if (!detail::isChannelNumber(number)) raise(errors::kBadFileNameOrNumber, where);
  if (detail::findChannel(number)) raise(errors::kFileAlreadyOpen, where);
  if (recordLength == kDefaultRecordLength) {
    bufferSize = detail::kDefaultBufferSize;
  } else if (recordLength <= 0) {
    raise(errors::kIllegalFunctionCall, where);
  } else {
    bufferSize = static_cast<size_t>(recordLength);
  }
  return absolute;
}

// Makes the channel for a file the system has opened, or closes the handle
// again and raises the error that stops the open.
void install(int16_t number, Mode mode, int handle, std::string absolute, size_t bufferSize,
             std::source_location where) {
  FileInfo info;
  const bool known = platform().handleInfo(handle, info) == 0;
  if (known && info.isDirectory) {
    platform().close(handle);
    raise(errors::kPathFileAccessError, where);
  }
  std::unique_ptr<Channel> channel(new (std::nothrow) Channel);
  if (channel) channel->buffer.reset(new (std::nothrow) char[bufferSize]);
  if (!channel || !channel->buffer) {
    platform().close(handle);
    raise(errors::kOutOfMemory, where);
  }
  channel->mode = mode;
  channel->handle = handle;
  channel->name = std::move(absolute);
  channel->hasIdentity = known;
  channel->device = info.device;
  channel->inode = info.inode;
  channel->isRegular = known && info.isRegular;
  channel->capacity = bufferSize;
  channel->dataRemains = mode == Mode::kReading;
  channel->oldContentsPending = mode == Mode::kWriting;
  detail::installChannel(number, std::move(channel));
}

}  // namespace

void openForReading(std::string_view name, int16_t channel, int32_t recordLength,
                    std::source_location where) {
  size_t bufferSize = 0;
  std::string absolute = checkedOpen(name, channel, recordLength, bufferSize, where);
  int handle = -1;
  if (int error = platform().openForReading(absolute, handle)) {
    raise(detail::errorNumberFor(detail::Operation::kOpenForReading, error, absolute), where);
  }
  install(channel, Mode::kReading, handle, std::move(absolute), bufferSize, where);
}

void openForWriting(std::string_view name, int16_t channel, int32_t recordLength,
                    std::source_location where) {
  size_t bufferSize = 0;
  std::string absolute = checkedOpen(name, channel, recordLength, bufferSize, where);

  FileInfo info;
  const bool exists = platform().fileInfo(absolute, info) == 0;
  if (detail::channelOnFile(absolute, exists ? &info : nullptr)) {
    raise(errors::kFileAlreadyOpen, where);
  }
  // A file without any write bit is read-only for everyone, root included.
  if (exists && (info.isDirectory || (info.isRegular && (info.mode & kWriteBits) == 0))) {
    raise(errors::kPathFileAccessError, where);
  }

  // The open never cuts the file: its old contents go at the first
  // write-out or at the close.
  int handle = -1;
  if (int error = platform().openForWriting(absolute, handle)) {
    raise(detail::errorNumberFor(detail::Operation::kOpenForWriting, error, absolute), where);
  }
  install(channel, Mode::kWriting, handle, std::move(absolute), bufferSize, where);
}

}  // namespace runtime::files
