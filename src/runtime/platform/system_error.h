// Why a system call failed, in the few terms the run-time tells apart. The
// platform's implementation turns the system's own codes into these once;
// nothing above the platform layer sees those codes.
#pragma once

#include <cstdint>
#include <string_view>

namespace runtime {

enum class [[nodiscard]] SystemError : uint8_t{
    kNone = 0,
    kNotFound,      // no such file
    kNotDirectory,  // a component of the path is not a directory
    kAccessDenied,  // no permission, or the operation is not permitted
    kIsDirectory,   // a directory where a file was meant
    kIsLink,        // a symbolic link, which is never followed
    kReadOnly,      // a read-only file system
    kBusy,          // in use by the system or another program
    kExists,        // the name is taken
    kNoSpace,       // no room left on the disk or in the quota
    kTooManyOpen,   // no free file handle
    kIo,            // the device failed
    kNoDevice,      // no such device
    kNameTooLong,   // a name over the system's limit
    kNotSupported,  // the file system or the file cannot do this
    kInvalid,       // the system refused the arguments
    kInterrupted,   // a stop signal broke off a wait (a pause, a key)
    kWouldBlock,    // another process holds what the call needs (a lease, a lock)
    kOther,         // anything else
};

// A short English name, for test messages and diagnostics.
std::string_view describe(SystemError error);

}  // namespace runtime
