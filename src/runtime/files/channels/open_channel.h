// The steps that every open of a channel shares, for the file services
// that open one: the plain opens, and the replacement's opens of the old
// file and of the new one under its private name.
#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

#include "channel.h"
#include "runtime/files/names/file_names.h"

namespace runtime::files::detail {

// The name resolved, after the checks every open makes in this order: the
// name, the channel number, the channel being free, the record length,
// which sets `bufferSize`.
ResolvedName resolveForOpen(std::string_view name, int16_t number, int32_t recordLength,
                            size_t& bufferSize, std::source_location where);

// Opens the name that resolveForOpen gave for reading, on channel `number`.
void openForReadingOn(ResolvedName file, int16_t number, size_t bufferSize,
                      std::source_location where);

// Makes channel `number` for a file the system has opened on `handle`, or
// closes the handle again and raises the error that stops the open. Where
// the caller has just described the file (`described`, of a handle that
// `handle` duplicates), that description is the channel's.
void makeChannel(int16_t number, Mode mode, int handle, std::string absolute, size_t bufferSize,
                 std::source_location where, const FileInfo* described = nullptr);

}  // namespace runtime::files::detail
