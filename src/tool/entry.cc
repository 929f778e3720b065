/*
 * Turns the command tail into a day count, then shows the usage text or trims the log; neither way
 * returns to the caller.
 */
#include "praven.h"
#include "runtime/console/console.h"
#include "runtime/numbers/numeric_value.h"
#include "runtime/numbers/rounding.h"
#include "runtime/run/program.h"

namespace praven {

void PRAVEN(const std::string& commandTail) {
  std::string tail = normaliseCommandTail(commandTail);
  int32_t dayCount = runtime::roundToInt32(runtime::numericValue(tail));
  if (dayCount == 0) {
    runtime::console::printLine("YOU MUST SPECIFY THE # OF DAYS, TO KEEP");
    runtime::console::printLine("FROM THE LOG, ON THE COMMAND LINE!");
    // Throws, so trimLog is never reached with a count of 0.
    runtime::normalEnd();
  }
  trimLog(dayCount);
}

}  // namespace praven
