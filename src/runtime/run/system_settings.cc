/*
 * Passes each question straight on to processes() and keeps no answer here, so callers need not
 * include the platform's header.
 */
#include "system_settings.h"

#include "runtime/platform/processes.h"

namespace runtime {

std::optional<std::string> environmentEntry(std::string_view name) {
  return processes().environmentEntry(std::string(name));
}

int signalNumber(std::string_view name) { return processes().signalNumber(name); }

int leaseBreakSeconds() { return processes().leaseBreakSeconds(); }

}  // namespace runtime
