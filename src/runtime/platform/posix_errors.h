// The system's errno values as the platform's SystemError: the one table
// that reads them.
#pragma once

#include "system_error.h"

namespace runtime {

SystemError fromErrno(int error);

}  // namespace runtime
