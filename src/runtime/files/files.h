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

// Gives the regular file `from` the name `to`, never replacing a file, as
// the first step of making a new `from`. Raises 58 "File already exists"
// at once when anything bears the name `to`. Any other refusal changes
// nothing and is kept: openMovedForReading raises it. A link is never
// followed, and a file that is not regular or is read-only is refused with
// 75 "Path/File access error". The file is opened before the move and
// checked to be the one that bears `to` after it.
//
// Until the move is settled (the moved file deleted, or put back by
// replaceFile), a run that stops puts it back: see undoMoveAside.
void moveAside(std::string_view from, std::string_view to,
               std::source_location where = std::source_location::current());

// Opens the file that moveAside moved to `name` as the file it checked,
// not by its name, for reading on `channel`; raises here the refusal of
// the move, if it was refused. Any other name is opened for reading.
void openMovedForReading(std::string_view name, int16_t channel,
                         std::source_location where = std::source_location::current());

// Creates the file `name`, which must not exist in any form (58 "File
// already exists" when it does), for writing on `channel`, and gives it
// the owner, group and permission bits of the file open for reading on
// `like`. A change of them that the system refuses raises 70 "Permission
// denied". The new entry is durable when it returns.
void createForWriting(std::string_view name, int16_t channel, int16_t like,
                      std::source_location where = std::source_location::current());

// Renames `from` over `to` in one step, so that `to` never goes missing;
// durable when it returns. Putting a moved file back this way settles its
// move.
void replaceFile(std::string_view from, std::string_view to,
                 std::source_location where = std::source_location::current());

// The length in bytes of the file open on `channel`.
uint64_t fileLength(int16_t channel, std::source_location where = std::source_location::current());

// After line input has met a byte 26 on `source`: copies that byte and
// everything after it to `target` unchanged, unless the 26 is the last
// byte of the file. Nothing when the file ended without one.
void copyUnread(int16_t source, int16_t target,
                std::source_location where = std::source_location::current());

// What a stopped run did with a file moved aside and not yet settled.
struct UndoneMove {
  enum Outcome { kNothing, kPutBack, kLeftAside };
  Outcome outcome;
  std::string original;  // the absolute name the file had before the move
  std::string aside;     // the absolute name it was moved to
};

// Puts the file moved aside back under its old name, over the file made in
// its place, in one step; called by the end of a run that stops, after
// every channel is closed. Anything else found under either name is left
// alone, and so is the moved file then.
UndoneMove undoMoveAside();

}  // namespace runtime::files
