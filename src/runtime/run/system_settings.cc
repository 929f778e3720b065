/*
 * Passes each question straight to the platform and keeps no answer here.
 */
#include "system_settings.h"

#include "runtime/platform/platform.h"

namespace runtime {

std::optional<std::string> environmentEntry(std::string_view name) {
  // A view need not end in a NUL; the string made from it does.
  return platform().environmentEntry(std::string(name));
}

int signalNumber(std::string_view name) { return platform().signalNumber(name); }

int leaseBreakSeconds() { return platform().leaseBreakSeconds(); }

}  // namespace runtime
