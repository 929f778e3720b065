#include "runtime/run/error_report.h"

#include <cstdio>
#include <optional>

#include "runtime/console/session.h"
#include "runtime/errors/messages.h"
#include "runtime/files/files.h"
#include "runtime/platform/platform.h"
#include "runtime/run/start_up.h"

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

// The closing of the channels that is part of every stop. A failure here
// is reported like the first; the channel at fault has been freed.
void closeEveryChannel() {
  for (int reports = 1; reports < kMostReports; ++reports) {
    try {
      files::closeAll();
      return;
    } catch (const RuntimeError& failure) {
      setFloatingPointEnvironment();
      report(failure);
    }
  }
}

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
  platform().waitForKey();
  console::writeReportLineEnd();
}

}  // namespace

std::string reportLine(const RuntimeError& error) {
  char address[16];
  std::snprintf(address, sizeof address, "%04X:%04X",
                static_cast<unsigned>(error.address().segment),
                static_cast<unsigned>(error.address().offset));
  std::string line(messageText(error.number()));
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
  closeEveryChannel();
  if (console::inputIsConsole() && console::outputIsConsole()) promptForKey();
  console::endConsole();
  return error.number();
}

}  // namespace runtime::run
