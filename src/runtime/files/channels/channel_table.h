// The open channels by number, 1 to 255: the only way the file services
// find, add or take away a channel.
#pragma once

#include <cstdint>
#include <memory>
#include <source_location>
#include <string>

#include "channel.h"
#include "runtime/errors/runtime_error.h"

namespace runtime::files::detail {

// Whether `number` names a channel at all (1 to 255).
inline bool isChannelNumber(int16_t number) {
  return number >= kFirstChannel && number <= kLastChannel;
}

// The channel open under `number`, or nullptr (also for numbers out of range).
Channel* findChannel(int16_t number);

// The channel open under `number` in `mode`; raises 52 "Bad file name or
// number" when none is open there, and `wrongMode` when it is open in the
// other mode.
Channel& channelIn(int16_t number, Mode mode, ErrorNumber wrongMode, std::source_location where);

// Puts an open channel under a free number.
void installChannel(int16_t number, std::unique_ptr<Channel> channel);
// Takes the channel out of the table; the number is free again.
std::unique_ptr<Channel> releaseChannel(int16_t number);

// The open channel on the file: the same device and inode when `existing`
// describes a file that exists, else the same absolute name.
const Channel* channelOnFile(const std::string& absolute, const FileInfo* existing);

}  // namespace runtime::files::detail
