// Sequential text files, reached through numbered channels 1 to 255.
//
// Lines end in CR LF on output. On input a CR ends a line (with the LF that
// follows it), a lone LF is part of the line, NUL bytes are dropped and a
// byte 26 ends the file. Every failure is a run-time error.
#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

namespace runtime::files {

// Record length that selects the default buffer.
inline constexpr int32_t kDefaultRecordLength = 0x7FFFFFFF;

void openForReading(std::string_view name, int16_t channel,
                    int32_t recordLength = kDefaultRecordLength,
                    std::source_location where = std::source_location::current());
// Creates the file, or discards the contents of an existing one.
void openForWriting(std::string_view name, int16_t channel,
                    int32_t recordLength = kDefaultRecordLength,
                    std::source_location where = std::source_location::current());

// -1 when no data remains on a channel open for reading, 0 otherwise.
int16_t endOfFile(int16_t channel, std::source_location where = std::source_location::current());
// The next line, without its line end, into `line`.
void lineInput(int16_t channel, std::string& line,
               std::source_location where = std::source_location::current());
// The text, then CR LF.
void lineOutput(int16_t channel, std::string_view text,
                std::source_location where = std::source_location::current());

// Reads lines from `channel` as line input would, dropping each that does
// not hold `text`, and delivers the first that does into `line`. False
// when the file ends first; `line` then holds no line.
bool skipToLineContaining(int16_t channel, std::string_view text, std::string& line,
                          std::source_location where = std::source_location::current());

// Copies every line that remains on `source` to `target`, exactly as a loop
// of the end-of-file test, line input and line output would, without
// handing the lines out one by one. Its failures are those of that loop.
void copyLines(int16_t source, int16_t target,
               std::source_location where = std::source_location::current());

// Writes out what waits, makes the file durable, and frees the channel.
// A channel that is not open is passed over.
void close(int16_t channel, std::source_location where = std::source_location::current());
void closeAll(std::source_location where = std::source_location::current());

// Deletes every ordinary file that the name matches ("*" and "?" allowed in
// its last component).
void deleteFiles(std::string_view name,
                 std::source_location where = std::source_location::current());

// Gives the file `from` the name `to`, never replacing a file: raises
// 58 "File already exists" when `to` exists. Any other failure, a missing
// `from` in particular, goes unnoticed, as a command run by a command
// interpreter would.
void moveAside(std::string_view from, std::string_view to,
               std::source_location where = std::source_location::current());
// Renames `from` over `to` in one step, so that `to` never goes missing.
void replaceFile(std::string_view from, std::string_view to,
                 std::source_location where = std::source_location::current());

// Gives the file open for writing on `target` the permission bits, and where
// the system allows the owner and group, of the file open on `source`.
void copyPermissions(int16_t source, int16_t target,
                     std::source_location where = std::source_location::current());

}  // namespace runtime::files
