// Opening a channel for reading or for writing.
#include <new>

#include "channel_table.h"
#include "channels.h"
#include "open_channel.h"
#include "runtime/files/names/error_mapping.h"
#include "runtime/files/names/file_names.h"
#include "runtime/files/names/read_only.h"
#include "runtime/platform/file_system.h"

namespace runtime::files {
namespace detail {

ResolvedName resolveForOpen(std::string_view name, int16_t number, int32_t recordLength,
                            size_t& bufferSize, std::source_location where) {
  ResolvedName resolved = resolveName(name, Wildcards::kRefused, where);
  if (!isChannelNumber(number)) raise(errors::kBadFileNameOrNumber, where);
  if (findChannel(number)) raise(errors::kFileAlreadyOpen, where);
  if (recordLength == kDefaultRecordLength) {
    bufferSize = kDefaultBufferSize;
  } else if (recordLength <= 0) {
    raise(errors::kIllegalFunctionCall, where);
  } else {
    bufferSize = static_cast<size_t>(recordLength);
  }
  return resolved;
}

void makeChannel(int16_t number, Mode mode, int handle, std::string absolute, size_t bufferSize,
                 std::source_location where, const FileInfo* described) {
  FileInfo info;
  if (described != nullptr) info = *described;
  const bool known =
      described != nullptr || fileSystem().handleInfo(handle, info) == SystemError::kNone;
  if (known && info.isDirectory()) {
    (void)fileSystem().close(handle);  // opened for reading only; nothing to lose
    raise(errors::kPathFileAccessError, where);
  }
  std::unique_ptr<Channel> channel(new (std::nothrow) Channel);
  if (channel) channel->buffer = allocateBuffer(bufferSize);
  if (!channel || !channel->buffer) {
    (void)fileSystem().close(handle);  // nothing was written through it
    raise(errors::kOutOfMemory, where);
  }
  channel->mode = mode;
  channel->handle = handle;
  channel->name = std::move(absolute);
  channel->infoKnown = known;
  channel->info = info;
  channel->capacity = bufferSize;
  channel->dataRemains = mode == Mode::kReading;
  channel->oldContentsPending = mode == Mode::kWriting;
  installChannel(number, std::move(channel));
}

void openForReadingOn(ResolvedName file, int16_t number, size_t bufferSize,
                      std::source_location where) {
  int handle = -1;
  if (SystemError error = fileSystem().openForReading(file.directory, file.local, handle);
      error != SystemError::kNone) {
    raiseFor(Operation::kOpenForReading, error, file.absolute, where);
  }
  makeChannel(number, Mode::kReading, handle, std::move(file.absolute), bufferSize, where);
}

}  // namespace detail

void openForReading(std::string_view name, int16_t channel, int32_t recordLength,
                    std::source_location where) {
  size_t bufferSize = 0;
  detail::ResolvedName file =
      detail::resolveForOpen(name, channel, recordLength, bufferSize, where);
  detail::openForReadingOn(std::move(file), channel, bufferSize, where);
}

void openForWriting(std::string_view name, int16_t channel, int32_t recordLength,
                    std::source_location where) {
  size_t bufferSize = 0;
  detail::ResolvedName file =
      detail::resolveForOpen(name, channel, recordLength, bufferSize, where);

  FileInfo info;
  const bool exists = fileSystem().fileInfo(file.directory, file.local, info) == SystemError::kNone;
  if (detail::channelOnFile(file.absolute, exists ? &info : nullptr)) {
    raise(errors::kFileAlreadyOpen, where);
  }
  if (exists && (info.isDirectory() || (info.isRegular() && detail::isReadOnly(info)))) {
    raise(errors::kPathFileAccessError, where);
  }

  // The open never cuts the file: its old contents go at the first
  // write-out or at the close.
  int handle = -1;
  if (SystemError error = fileSystem().openForWriting(file.directory, file.local, handle);
      error != SystemError::kNone) {
    detail::raiseFor(detail::Operation::kOpenForWriting, error, file.absolute, where);
  }
  detail::makeChannel(channel, detail::Mode::kWriting, handle, std::move(file.absolute), bufferSize,
                      where);
}

}  // namespace runtime::files
