// Files on numbered channels 1 to 255: opening a file on a channel,
// closing it, its length, deleting files by name, and the channels of one
// run. Every failure is a run-time error.
#pragma once

#include <cstdint>
#include <memory>
#include <source_location>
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

// Writes out what waits, makes the file durable, and frees the channel.
// A channel that is not open is passed over.
void close(int16_t channel, std::source_location where = std::source_location::current());
void closeAll(std::source_location where = std::source_location::current());

// Deletes every ordinary file that the name matches ("*" and "?" allowed in
// its last component).
void deleteFiles(std::string_view name,
                 std::source_location where = std::source_location::current());

// The length in bytes of the file open on `channel`.
uint64_t fileLength(int16_t channel, std::source_location where = std::source_location::current());

// The channels and the working directory's handle of one run. A run owns
// one for its whole life, and the file services reach the newest that
// lives; without one (a tool or a test that calls them directly) they use
// the process's own. Whatever channel is still open when it goes is freed
// without being written out, and the directory's handle is closed.
class RunFiles {
 public:
  RunFiles();
  ~RunFiles();
  RunFiles(const RunFiles&) = delete;
  RunFiles& operator=(const RunFiles&) = delete;

  struct State;  // the files' own
  State& state() { return *state_; }

 private:
  std::unique_ptr<State> state_;
  RunFiles* previous_;
};

}  // namespace runtime::files
