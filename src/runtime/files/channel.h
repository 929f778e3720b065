// The open channels: what each one holds, and the table that finds one by
// its number with a single index. Shared by the file services only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "runtime/platform/platform.h"

namespace runtime::files::detail {

inline constexpr int kFirstChannel = 1;
inline constexpr int kLastChannel = 255;

// A channel's buffer when the caller passes the default record length.
inline constexpr size_t kDefaultBufferSize = 64 * 1024;

enum class Mode : uint8_t { kReading, kWriting };

struct Channel {
  Mode mode = Mode::kReading;
  int handle = -1;
  std::string name;  // absolute name, as the system was given it
  // The file's device and inode, when the system could tell them: two
  // channels are on the same file when these agree.
  bool hasIdentity = false;
  uint64_t device = 0;
  uint64_t inode = 0;
  bool isRegular = false;  // only regular files are cut to their new length

  std::unique_ptr<char[]> buffer;
  size_t capacity = 0;
  size_t fill = 0;      // reading: bytes in the buffer; writing: bytes waiting
  size_t position = 0;  // reading: index of the next byte

  uint64_t blocksRead = 0;  // reading: counts the refills, naming the block in the buffer
  // Reading: what the check for plain lines found out about a block, so
  // that a later call in the same block costs nothing more. Block numbers
  // start at 1, so 0 names none.
  uint64_t plainBlock = 0;  // the block whose bytes up to plainEnd are plain CR LF lines
  size_t plainEnd = 0;
  uint64_t ruledBlock = 0;          // the block that is not, to be read by the line rules
  bool dataRemains = true;          // reading: cleared for good at the end of the file
  bool oldContentsPending = false;  // writing: the file still holds what it held before
};

// Indexed by the channel number; slot 0 is never used. Only the functions
// below touch it.
inline std::array<std::unique_ptr<Channel>, kLastChannel + 1> channelTable;

// Whether `number` names a channel at all (1 to 255).
inline bool isChannelNumber(int16_t number) {
  return number >= kFirstChannel && number <= kLastChannel;
}
// The channel open under `number`, or nullptr (also for numbers out of range).
inline Channel* findChannel(int16_t number) {
  return isChannelNumber(number) ? channelTable[static_cast<size_t>(number)].get() : nullptr;
}
// Puts an open channel under a free number.
void installChannel(int16_t number, std::unique_ptr<Channel> channel);
// Takes the channel out of the table; the number is free again.
std::unique_ptr<Channel> releaseChannel(int16_t number);
// The open channel on the file: the same device and inode when `existing`
// describes a file that exists, else the same absolute name.
const Channel* channelOnFile(const std::string& absolute, const FileInfo* existing);

}  // namespace runtime::files::detail
