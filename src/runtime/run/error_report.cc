#include "error_report.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/console/session.h"
#include "runtime/errors/messages.h"
#include "runtime/errors/shown_text.h"
#include "runtime/errors/stop_request.h"
#include "runtime/files/files.h"
#include "runtime/platform/processes.h"
#include "runtime/platform/terminal.h"
#include "start_up.h"

namespace runtime::run {
namespace {

// Each failed close frees its channel, so the closing ends after at most
// one failure per channel; the bound only guards against a service that
// does not keep to that.
constexpr int kMostReports = 256;

void report(const RuntimeError& error) {
  // A line end first, so the report begins a line of its own; after an
  // empty row when the cursor was already at the start of one.
  console::writeReportLineEnd();
  console::writeReportText(reportLine(error));
  console::writeReportLineEnd();
}

constexpr int kSignalStatusBase = 128;

// The closing of the channels that is part of every stop. A failure here
// is reported like the first when `reportFailures`; the channel at fault
// has been freed. A stop signal that comes meanwhile is noted in
// `signal`, and the closing goes on.
void closeEveryChannel(bool reportFailures, int& signal) {
  for (int reports = 1; reports < kMostReports; ++reports) {
    try {
      files::closeAll();
      return;
    } catch (const RuntimeError& failure) {
      setFloatingPointEnvironment();
      if (reportFailures) report(failure);
    } catch (const StopRequest& stop) {
      if (signal == 0) signal = stop.signal;
    }
  }
}

// The lines the error carries besides the report: what the run knows of
// its cause, or where the files now are. The bytes from outside in them
// were escaped as they went in, so every line end in the note is one of
// its own; each line is shown through the same escape again, which leaves
// those as they are, so that nothing in a note is ever obeyed by the
// terminal.
void writeNote(const std::string& note) {
  size_t start = 0;
  while (start < note.size()) {
    size_t end = note.find('\n', start);
    if (end == std::string::npos) end = note.size();
    console::writeReportText(shownText(std::string_view(note).substr(start, end - start)));
    console::writeReportLineEnd();
    start = end + 1;
  }
}

// A short pause after the prompt, before the keys already typed are
// discarded and the wait for a new one begins, so that a key still on its
// way when the report appeared is discarded with them rather than taken for
// the answer. A fixed count of steps, as the prompt has always paused; it
// makes no system call, so no signal cuts it short.
void pause() {
  volatile unsigned steps = 0;
  for (int round = 0; round < 200; ++round) {
    for (int step = 0; step < 1000; ++step) steps = steps + 1;
  }
}

void promptForKey() {
  console::writeReportLineEnd();
  console::writeReportText("Hit any key to return to system");
  pause();
  terminal().waitForKey();
  console::writeReportLineEnd();
}

}  // namespace

std::string reportLine(const RuntimeError& error) {
  char address[16];
  std::snprintf(address, sizeof address, "%04X:%04X",
                static_cast<unsigned>(error.address().segment),
                static_cast<unsigned>(error.address().offset));
  std::string line(messageText(valueOf(error.number())));
  line += " in ";
  line += "module ";
  line += error.module().name;
  line += " at address ";
  line += address;
  return line;
}

int stopByError(const RuntimeError& error) {
  setFloatingPointEnvironment();
  report(error);
  int signal = processes().pendingStop();
  closeEveryChannel(true, signal);
  writeNote(error.note());
  if (signal == 0 && console::inputIsConsole() && console::outputIsConsole()) {
    promptForKey();
    signal = processes().pendingStop();
  }
  console::endConsole();
  return signal != 0 ? kSignalStatusBase + signal : valueOf(error.number());
}

int stopBySignal(int signal) {
  closeEveryChannel(false, signal);
  console::endConsole();
  return kSignalStatusBase + signal;
}

}  // namespace runtime::run
