/*
 * Holds the process-wide platform choice; null means the POSIX default, so setPlatform() may
 * return null.
 */
#include "platform.h"

namespace runtime {
namespace {
Platform* installed = nullptr;
}

Platform& platform() { return installed ? *installed : posixPlatform(); }

Platform* setPlatform(Platform* replacement) {
  Platform* previous = installed;
  installed = replacement;
  return previous;
}

}  // namespace runtime
