#include "start_up.h"

#include <cfenv>
#include <string_view>

#include "runtime/console/session.h"
#include "runtime/platform/processes.h"
#include "runtime/platform/terminal.h"

namespace runtime::run {
namespace {

// The console may not be set up yet, so the message goes straight to
// standard output, wherever that leads.
void startUpFailure(std::string_view message) {
  Terminal& system = terminal();
  system.writeOutput("\r\n");
  system.writeOutput(message);
  system.writeOutput("\r\n");
}

}  // namespace

bool startUp() {
  if (processes().prepareProcess() != SystemError::kNone) {
    startUpFailure("Error during run-time initialization");
    return false;
  }
  setFloatingPointEnvironment();
  console::startConsole();
  return true;
}

void setFloatingPointEnvironment() { std::fesetround(FE_TONEAREST); }

}  // namespace runtime::run
