// Sequential text files, reached through numbered channels 1 to 255.
//
// Lines end in CR LF on output. On input a CR ends a line (with the LF that
// follows it), a lone LF is part of the line, NUL bytes are dropped and a
// byte 26 ends the file. Every failure is a run-time error.
#pragma once

#include <cstdint>
#include <memory>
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

// Which lines a skip hands out: those that hold `text` and whose field,
// the `fieldLength` bytes after the first `text` in the line (fewer where
// the line ends sooner), is shorter than `alwaysBelow` or equals `field`,
// a byte of `field` whose bit is set in `anyAt` matching any byte. By
// default every line that holds the text.
struct LineFilter {
  std::string_view text;
  std::string_view field;
  size_t fieldLength = 0;
  size_t alwaysBelow = static_cast<size_t>(-1);
  uint32_t anyAt = 0;

  // Whether a line in which `afterText` follows the first `text` is handed
  // out.
  bool handsOut(std::string_view afterText) const {
    const std::string_view got = afterText.substr(0, fieldLength);
    if (got.size() < alwaysBelow) return true;
    if (got.size() != field.size()) return false;
    for (size_t i = 0; i < got.size(); ++i) {
      if (got[i] != field[i] && (i >= 32 || (anyAt >> i & 1) == 0)) return false;
    }
    return true;
  }
};

// Reads lines from `channel` as line input would, dropping each that the
// filter does not hand out, and delivers the first that it does into
// `line`. False when the file ends first; `line` then holds no line.
bool skipToLineContaining(int16_t channel, const LineFilter& filter, std::string& line,
                          std::source_location where = std::source_location::current());
// The same for every line that holds `text`.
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

// The length in bytes of the file open on `channel`.
uint64_t fileLength(int16_t channel, std::source_location where = std::source_location::current());

// After line input has met a byte 26 on `source`: copies that byte and
// everything after it to `target` unchanged, unless the 26 is the last
// byte of the file. Nothing when the file ended without one.
void copyUnread(int16_t source, int16_t target,
                std::source_location where = std::source_location::current());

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

// What a replacement does about processes that keep the old file open for
// writing, as a mail program keeps its log.
struct WriterReopen {
  enum class Way : uint8_t {
    kRefuse,  // the run stops with 70 "Permission denied" and names them
    kSignal,  // each is sent `signal`, which asks it to open the file again
    kWait,    // they open it again by themselves once the name holds another file
  };
  Way way = Way::kRefuse;
  int signal = 0;
  std::string signalName;    // as messages name it: HUP
  int waitMilliseconds = 0;  // how long they may take, all together
};

// The replacement of a file by a new one, as one all-or-nothing step.
//
// The old file is checked and opened once, by its name in a directory the
// replacement holds open for its whole life; from then on both files are
// reached through their handles, and both names through that directory,
// wherever it is moved. The new file is written under a private name
// beside the old one and given everything the old one had; only when it is
// complete and durable does it take the old one's name, in one step, so the
// name always holds a whole file. The old file then goes under the backup
// name, and is deleted.
//
// Where the system has leases, no other process may hold the old file open
// for writing: one that keeps it open refuses the run with 70 "Permission
// denied"; lines that a process adds while the new file is written are
// taken over before it replaces the old one, and a process that opens the
// log while the names change waits until the replacement is complete.
// Asked to (WriterReopen), the replacement lets a process that keeps the
// old file open go on writing it, exchanges the names, asks the process to
// open the log again, takes over its lines until it has closed the old
// file, and only then lets it, waiting, open the new one: its lines follow
// the take-over, none lost, doubled or out of order. A process that does
// not reopen in time undoes the replacement (70), or, where another one
// already waits to write the new file, leaves both files and says so.
//
// A replacement that is neither committed nor kept undoes itself when it
// goes out of scope, as a run that stops leaves it: nothing has changed.
class Replacement {
 public:
  // Checks the file `name`, which is to be replaced, and opens it. Raises
  // 58 "File already exists" at once when anything bears the name `backup`.
  // Any other refusal changes nothing and is kept: openForReading raises
  // it. A link is never followed; a file that is not regular, is read-only
  // or has another name as well is refused with 75 "Path/File access
  // error".
  // A process that keeps the file open for writing is refused as above
  // unless `reopen` says how to ask it to reopen the file: the names are
  // then exchanged with it still writing (see commit).
  Replacement(std::string_view name, std::string_view backup, const WriterReopen& reopen = {},
              std::source_location where = std::source_location::current());
  ~Replacement();
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // The checked file for reading on `channel`, never opened again by name;
  // raises here the refusal that the checks kept, if any.
  void openForReading(int16_t channel,
                      std::source_location where = std::source_location::current());
  // The new file for writing on `channel`, under a private name, with the
  // old file's owner, group and attributes before anything is written.
  void createForWriting(int16_t channel,
                        std::source_location where = std::source_location::current());
  // After both channels are closed: the new file, now complete, replaces the
  // old one, which is deleted. Durable when it returns. A line for the
  // report when there is something to tell (lines another process wrote
  // meanwhile whose order may differ), else nothing.
  std::string commit(std::source_location where = std::source_location::current());
  // The old file stays as it was; the new one goes.
  void keepOld(std::source_location where = std::source_location::current());

  struct State;  // the files' own

 private:
  std::unique_ptr<State> state_;
};

}  // namespace runtime::files
