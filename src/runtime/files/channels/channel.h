// What an open channel holds. Shared by the file services only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "channel_buffer.h"
#include "runtime/platform/file_system.h"

namespace runtime::files::detail {

// The numbers a channel may have.
inline constexpr int kFirstChannel = 1;
inline constexpr int kLastChannel = 255;

// A channel's buffer when the caller passes the default record length.
inline constexpr size_t kDefaultBufferSize = 64 * 1024;

enum class Mode : uint8_t { kReading, kWriting };

// Reading: the buffer holds `fill` bytes of the file, and those before
// `position` have been read.
struct ReadState {
  size_t fill = 0;
  size_t position = 0;
  bool endMarkMet = false;  // the end came at a byte 26, still in the buffer at `position`
  // Counts the blocks read, naming the one in the buffer; numbers start at
  // 1, so 0 names none.
  uint64_t blocksRead = 0;
  // Where in the file the buffer's bytes end: how far the reads have come.
  uint64_t bufferEnd = 0;
  // What the check for plain lines found out about the block, so that a
  // later call in the same block costs nothing more.
  uint64_t plainBlock = 0;  // the block whose bytes up to plainEnd are plain CR LF lines
  size_t plainEnd = 0;
  uint64_t ruledBlock = 0;  // the block that is not, to be read by the line rules
};

// Writing: the first `waiting` bytes of the buffer go to the file after the
// `written` bytes that have reached it.
struct WriteState {
  size_t waiting = 0;
  uint64_t written = 0;        // where the next write lands
  uint64_t writebackFrom = 0;  // where the writeback last started up to
  // The system copies no range into this file, or shares no blocks with
  // it, where its copy is slower than writing the bytes.
  bool copiesRefused = false;
};

struct Channel {
  Mode mode = Mode::kReading;
  int handle = -1;
  std::string name;  // absolute name, as the system was given it
  // What the system told of the open file: its kind, and its device and
  // inode, by which two channels are on the same file. Unknown when the
  // system could not tell.
  bool infoKnown = false;
  FileInfo info;

  Buffer buffer;
  size_t capacity = 0;

  // Set by the open for the one mode or the other.
  bool dataRemains = true;          // reading: cleared for good at the end of the file
  bool oldContentsPending = false;  // writing: the file still holds what it held before

  ReadState reading;   // used in Mode::kReading only
  WriteState writing;  // used in Mode::kWriting only

  // Only regular files are cut to their new length and synced for sure.
  [[nodiscard]] bool isRegular() const { return infoKnown && info.isRegular(); }
};

}  // namespace runtime::files::detail
