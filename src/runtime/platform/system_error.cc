/*
 * Maps each error term to a fixed English phrase through a single switch. The views point at
 * string literals, so they stay valid for the whole run and no caller has to free or copy them.
 */
#include "system_error.h"

namespace runtime {

std::string_view describe(SystemError error) {
  // There is no default label, so a compiler that checks switches over enumerations can point out
  // a term added without a phrase here.
  switch (error) {
    case SystemError::kNone: return "no error";
    case SystemError::kNotFound: return "not found";
    case SystemError::kNotDirectory: return "not a directory";
    case SystemError::kAccessDenied: return "access denied";
    case SystemError::kIsDirectory: return "is a directory";
    case SystemError::kIsLink: return "is a symbolic link";
    case SystemError::kReadOnly: return "read-only file system";
    case SystemError::kBusy: return "busy";
    case SystemError::kExists: return "exists";
    case SystemError::kNoSpace: return "no space";
    case SystemError::kTooManyOpen: return "too many open files";
    case SystemError::kIo: return "input/output error";
    case SystemError::kNoDevice: return "no such device";
    case SystemError::kNameTooLong: return "name too long";
    case SystemError::kNotSupported: return "not supported";
    case SystemError::kInvalid: return "invalid argument";
    case SystemError::kInterrupted: return "interrupted";
    case SystemError::kWouldBlock: return "held by another process";
    case SystemError::kTooLarge: return "value too large";
    case SystemError::kOther: return "other error";
  }
  // Reached only by a value outside the named terms, which then reads like kOther.
  return "other error";
}

}  // namespace runtime
