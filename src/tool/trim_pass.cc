// The trimming pass: "quolex.log" keeps its lines from the first run started
// on the cutoff date, the day count's number of days before today.
//
// The new log is written beside the old one and takes its name only when it
// is complete and durable, so that the name always holds a whole log.
#include "calendar/calendar.h"
#include "praven.h"
#include "reopen_setting.h"
#include "runtime/console/console.h"
#include "runtime/errors/runtime_error.h"
#include "runtime/files/files.h"
#include "runtime/run/program.h"
#include "runtime/run/system_date.h"

namespace praven {
namespace {

namespace console = runtime::console;
namespace files = runtime::files;

constexpr std::string_view kLog = "quolex.log";
constexpr std::string_view kBackup = "quolex.bak";
constexpr std::string_view kMarker = "Started ";
constexpr int16_t kOldLogChannel = 1;
constexpr int16_t kNewLogChannel = 2;
constexpr size_t kDateFieldLength = 8;
// The two separators of the date field, which any characters fill.
constexpr size_t kFirstSeparator = 2;
constexpr size_t kSecondSeparator = 5;
// A field shorter than this is an error.
constexpr size_t kShortestField = kSecondSeparator + 1;
// Blinking yellow for the header lines, then light grey again, on black.
constexpr int16_t kHeaderForeground = 30;
constexpr int16_t kNormalForeground = 7;
constexpr int16_t kBackground = 0;

// Characters `start` (from 1) to `start + count - 1` of `text`, fewer where
// the text ends sooner.
std::string_view mid(std::string_view text, size_t start, size_t count) {
  if (start > text.size()) return {};
  return text.substr(start - 1, count);
}

// mm-dd-yy from the cutoff date text mm-dd-yyyy; empty when there is none.
std::string cutoffKey(std::string_view cutoff) {
  std::string key(mid(cutoff, 1, 6));
  key += mid(cutoff, 9, 2);
  return key;
}

// Whether the line records a run started on the cutoff date: the first
// "Started " is followed by the key's date, with any characters as the two
// separators. A marker followed by fewer than six characters is an error.
bool startsKeptPart(std::string_view line, std::string_view key) {
  size_t marker = line.find(kMarker);
  if (marker == std::string_view::npos) return false;
  char field[kDateFieldLength];
  std::string_view rest = line.substr(marker + kMarker.size());
  size_t length = rest.copy(field, kDateFieldLength);
  if (length <= kFirstSeparator) runtime::raise(runtime::errors::kIllegalFunctionCall);
  field[kFirstSeparator] = '-';
  if (length < kShortestField) runtime::raise(runtime::errors::kIllegalFunctionCall);
  field[kSecondSeparator] = '-';
  return std::string_view(field, length) == key;
}

// The lines that startsKeptPart must see: those whose field is the key
// or too short. The others it would pass over, and the search drops them
// unread.
files::LineFilter markedLines(std::string_view key) {
  return {.text = kMarker,
          .field = key,
          .fieldLength = kDateFieldLength,
          .alwaysBelow = kShortestField,
          .anyAt = 1u << kFirstSeparator | 1u << kSecondSeparator};
}

// Copies the old log to the new one from the first line that starts the
// kept part on; false, with nothing copied, when no line does.
bool copyKeptPart(std::string_view key) {
  std::string line;
  // Lines without the marker, or with a date that is plainly not the
  // key's, are dropped unexamined, so only lines that may match or must
  // fail come back here.
  const files::LineFilter marked = markedLines(key);
  while (files::skipToLineContaining(kOldLogChannel, marked, line)) {
    if (!startsKeptPart(line, key)) continue;
    files::lineOutput(kNewLogChannel, line);
    // From the first match on every line is kept unexamined, and so is
    // whatever a byte 26 hides from the line rules.
    files::copyLines(kOldLogChannel, kNewLogChannel);
    files::copyUnread(kOldLogChannel, kNewLogChannel);
    return true;
  }
  return false;
}

}  // namespace

void trimLog(int32_t dayCount) {
  // The date first, before any file is open: reading the time zone needs a
  // descriptor of its own.
  std::string today = runtime::systemDateText();
  // The settings are checked before anything is touched.
  const files::WriterReopen reopen = reopenSetting();
  // Until the new log replaces it, the log stays as it was under its name;
  // a run that stops leaves it so.
  files::Replacement log(kLog, kBackup, reopen);
  console::clearScreen();
  // What earlier runs left beside the log, and what became of it.
  for (const std::string& line : log.leftovers()) console::printLine(line);
  log.openForReading(kOldLogChannel);
  // The mail program must still be able to write its log, and a private log
  // stays private.
  log.createForWriting(kNewLogChannel);

  // CALCDATE's direction flag: any value but 0 moves the date back.
  const int16_t backward = 1;
  std::string cutoff;
  int16_t resultCode = 0;
  calendar::CALCDATE(today, dayCount, backward, cutoff, resultCode);

  console::setColour(kHeaderForeground, kBackground);
  console::printLine("TRIMMING LOG");
  console::print("KEEPING LAST ");
  console::printNumber(dayCount);
  console::printLine(" DAYS...");

  const bool found = copyKeptPart(cutoffKey(cutoff));
  // Without a match, trimming would empty the log, or drop bytes that no
  // line showed: the log stays as it was instead. Only an empty log ends
  // up trimmed to nothing.
  const bool keepAsItWas = !found && files::fileLength(kOldLogChannel) > 0;
  if (keepAsItWas) console::printLine("NO RUN STARTED ON THE CUTOFF DATE, LOG LEFT AS IT WAS");

  console::setColour(kNormalForeground, kBackground);
  files::close(kOldLogChannel);
  // The replacement closes the new log's channel itself: the commit writes
  // it out first, and keeping the old log drops it.
  if (keepAsItWas) {
    log.keepOld();
  } else if (const std::string note = log.commit(); !note.empty()) {
    console::printLine(note);
  }
  runtime::normalEnd();
}

}  // namespace praven
