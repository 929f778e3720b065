#include "block_io.h"

#include <algorithm>
#include <cstring>

#include "channel_table.h"
#include "runtime/files/names/error_mapping.h"
#include "runtime/platform/file_system.h"
#include "runtime/platform/stop_check.h"

namespace runtime::files::detail {

namespace {

// Reads at most `most` bytes of the file into the buffer at `at`; the count
// read, 0 at the physical end.
size_t readBlock(Channel& channel, size_t at, size_t most, std::source_location where) {
  stopIfAsked();
  const size_t space = channel.capacity - at;
  const size_t room = most < space ? (most > 0 ? most : 1) : space;
  size_t got = 0;
  if (SystemError error = fileSystem().read(channel.handle, channel.buffer.get() + at, room, got);
      error != SystemError::kNone) {
    raiseFor(Operation::kTransfer, error, {}, where);
  }
  return got < room ? got : room;
}

}  // namespace

bool readMore(Channel& channel, size_t keep, std::source_location where) {
  return readMore(channel, keep, channel.capacity - keep, where);
}

bool readMore(Channel& channel, size_t keep, size_t most, std::source_location where) {
  channel.reading.position = 0;
  channel.reading.fill = keep;
  if (!channel.dataRemains) return false;
  const size_t got = readBlock(channel, keep, most, where);
  if (got == 0) {
    channel.dataRemains = false;
    return false;
  }
  channel.reading.fill = keep + got;
  channel.reading.bufferEnd += got;
  ++channel.reading.blocksRead;
  return true;
}

SystemError writeAll(int handle, std::string_view bytes, size_t& done) {
  done = 0;
  while (done < bytes.size()) {
    const size_t left = bytes.size() - done;
    size_t written = 0;
    const SystemError error = fileSystem().write(handle, bytes.data() + done, left, written);
    if (error != SystemError::kNone) return error;
    if (written == 0) return SystemError::kNoSpace;  // took nothing
    done += written < left ? written : left;         // a short write goes on with the rest
  }
  return SystemError::kNone;
}

namespace {

// Written bytes are handed to the disk this many at a time, so that the
// final sync finds little left to do.
constexpr uint64_t kWritebackStep = 8 * 1024 * 1024;

// Starts the writeback of what has reached a regular file since the last
// start, once that is a whole step.
void startWritebackIfDue(Channel& channel) {
  WriteState& out = channel.writing;
  if (!channel.isRegular() || out.written - out.writebackFrom < kWritebackStep) return;
  fileSystem().startWriteback(channel.handle, out.writebackFrom, out.written - out.writebackFrom);
  out.writebackFrom = out.written;
}

// Writes `bytes` after cutting the old contents while they are
// pending. Returns the run-time error that stops it, if any; `done` counts
// the bytes that reached the file.
[[nodiscard]] std::optional<ErrorNumber> writeBytes(Channel& channel, std::string_view bytes,
                                                    size_t& done) {
  done = 0;
  stopIfAsked();
  if (channel.oldContentsPending) {
    // Nothing has been written yet, so the cut is at the start. Devices
    // and pipes have no contents to cut.
    if (channel.isRegular()) {
      if (SystemError error = fileSystem().truncate(channel.handle, 0);
          error != SystemError::kNone) {
        return errorFor(Operation::kTransfer, error);
      }
    }
    channel.oldContentsPending = false;
  }
  const SystemError error = writeAll(channel.handle, bytes, done);
  channel.writing.written += done;
  if (error != SystemError::kNone) return errorFor(Operation::kTransfer, error);
  startWritebackIfDue(channel);
  return std::nullopt;
}

[[noreturn]] void stop(int16_t number, Channel& channel, ErrorNumber error,
                       std::source_location where) {
  if (error == errors::kDiskFull) {
    // The write-out failed already: what the close says adds nothing.
    (void)fileSystem().close(channel.handle);
    releaseChannel(number);  // `channel` is gone from here on
  }
  raise(error, where);
}

}  // namespace

std::optional<ErrorNumber> tryWriteOut(Channel& channel) {
  WriteState& out = channel.writing;
  char* data = channel.buffer.get();
  size_t done = 0;
  const std::optional<ErrorNumber> error = writeBytes(channel, {data, out.waiting}, done);
  if (error && *error != errors::kDiskFull) {
    // The bytes not written stay waiting for the next write-out.
    std::memmove(data, data + done, out.waiting - done);
    out.waiting -= done;
    return error;
  }
  out.waiting = 0;
  return error;
}

void writeOut(int16_t number, Channel& channel, std::source_location where) {
  if (const std::optional<ErrorNumber> error = tryWriteOut(channel)) {
    stop(number, channel, *error, where);
  }
}

void put(int16_t number, Channel& channel, std::string_view bytes, std::source_location where) {
  WriteState& out = channel.writing;
  while (!bytes.empty()) {
    const size_t part = std::min(bytes.size(), channel.capacity - out.waiting);
    std::memcpy(channel.buffer.get() + out.waiting, bytes.data(), part);
    out.waiting += part;
    bytes.remove_prefix(part);
    if (out.waiting == channel.capacity) writeOut(number, channel, where);
  }
}

void cutBack(Channel& channel, uint64_t length, std::source_location where) {
  WriteState& out = channel.writing;
  if (length >= out.written + out.waiting) return;
  if (length >= out.written) {
    out.waiting = static_cast<size_t>(length - out.written);
    return;
  }
  out.waiting = 0;
  if (SystemError error = fileSystem().truncate(channel.handle, length);
      error != SystemError::kNone) {
    raiseFor(Operation::kTransfer, error, {}, where);
  }
  out.written = length;
  if (out.writebackFrom > length) out.writebackFrom = length;
}

size_t copyThrough(int16_t number, Channel& channel, int from, uint64_t offset, size_t size,
                   std::source_location where) {
  WriteState& out = channel.writing;
  if (out.copiesRefused || !channel.isRegular()) return 0;
  // What waits goes first, after the old contents are cut.
  writeOut(number, channel, where);
  size_t done = 0;
  while (done < size) {
    size_t copied = 0;
    const SystemError error =
        fileSystem().copyRange(from, offset + done, channel.handle, size - done, copied);
    if (error == SystemError::kNotSupported) {
      out.copiesRefused = true;
      break;
    }
    if (error != SystemError::kNone) {
      out.written += done;
      stop(number, channel, errorFor(Operation::kTransfer, error), where);
    }
    if (copied == 0) break;  // the source is shorter now: the rest is written
    done += copied < size - done ? copied : size - done;
  }
  out.written += done;
  startWritebackIfDue(channel);
  return done;
}

void writeThrough(int16_t number, Channel& channel, std::string_view bytes,
                  std::source_location where) {
  if (channel.writing.waiting > 0) writeOut(number, channel, where);
  size_t done = 0;
  if (const std::optional<ErrorNumber> error = writeBytes(channel, bytes, done)) {
    stop(number, channel, *error, where);
  }
}

}  // namespace runtime::files::detail
