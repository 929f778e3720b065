// The one place where a channel's buffer meets the system: a whole block
// read in, or everything waiting written out. Lines never reach the
// system one by one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <source_location>
#include <string_view>

#include "channel.h"
#include "runtime/errors/runtime_error.h"
#include "runtime/platform/file_system.h"

namespace runtime::files::detail {

// The one way more of a file is read: after the first `keep` bytes of the
// buffer, which stay, as much as the buffer takes, or at most `most` bytes
// (at least 1); the position goes back to the start. False, with the
// data-remains flag cleared for good, at the physical end of the file, or
// at once when it is cleared already. A stop signal is noticed here,
// between two blocks at the latest.
bool readMore(Channel& channel, size_t keep, std::source_location where);
bool readMore(Channel& channel, size_t keep, size_t most, std::source_location where);

// Writes all of `bytes` to the file behind `handle`, going on after a short
// write; `done` is how many reached it. A write that takes nothing is a
// full disk.
SystemError writeAll(int handle, std::string_view bytes, size_t& done);

// Writes out every waiting byte, cutting the old contents first while they
// are pending, and returns the run-time error that stops it, if any,
// without raising it. After 61 "Disk full" the caller closes and frees the
// channel; on other failures the bytes not yet written stay waiting.
[[nodiscard]] std::optional<ErrorNumber> tryWriteOut(Channel& channel);

// Writes out every waiting byte; a full disk closes and frees the channel
// `number` before 61 "Disk full" is raised, any other failure is raised.
void writeOut(int16_t number, Channel& channel, std::source_location where);

// Puts bytes into the buffer, writing it out each time it fills; the
// failures are those of writeOut.
void put(int16_t number, Channel& channel, std::string_view bytes, std::source_location where);

// Takes back what the channel's output holds past its first `length`
// bytes: the waiting bytes beyond them, and the file cut there. Only for a
// regular file; the next write lands at `length`.
void cutBack(Channel& channel, uint64_t length, std::source_location where);

// Copies `size` bytes of the file behind `from`, at `offset`, to the
// channel's file after everything waiting, within the system, so that a
// file system that shares blocks between files may share them. The count
// copied, which falls short (0 when the system copies no range into the
// file), and the caller writes the rest; the failures are those of
// writeOut.
size_t copyThrough(int16_t number, Channel& channel, int from, uint64_t offset, size_t size,
                   std::source_location where);

// Writes bytes that are not in the channel's buffer straight to its file,
// after everything waiting; the failures are those of writeOut.
void writeThrough(int16_t number, Channel& channel, std::string_view bytes,
                  std::source_location where);

}  // namespace runtime::files::detail
