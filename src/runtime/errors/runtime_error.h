// Run-time errors: the only way a service of the run-time reports a failure.
//
// Raising one never returns to the caller. The error carries its number and
// the place it was raised from (the calling module and a code address), so
// that the end of the run can write the report and choose the exit code.
#pragma once

#include <cstdint>
#include <exception>
#include <source_location>
#include <string_view>

#include "runtime/errors/module.h"

namespace runtime {

// Error numbers used by the services.
namespace errors {
inline constexpr int kIllegalFunctionCall = 5;
inline constexpr int kOverflow = 6;
inline constexpr int kOutOfMemory = 7;
inline constexpr int kTypeMismatch = 13;
inline constexpr int kOutOfStringSpace = 14;
inline constexpr int kDeviceTimeout = 24;
inline constexpr int kDeviceFault = 25;
inline constexpr int kOutOfPaper = 27;
inline constexpr int kBadFileNameOrNumber = 52;
inline constexpr int kFileNotFound = 53;
inline constexpr int kBadFileMode = 54;
inline constexpr int kFileAlreadyOpen = 55;
inline constexpr int kDeviceIoError = 57;
inline constexpr int kFileAlreadyExists = 58;
inline constexpr int kDiskFull = 61;
inline constexpr int kInputPastEndOfFile = 62;
inline constexpr int kBadFileName = 64;
inline constexpr int kTooManyFiles = 67;
inline constexpr int kDeviceUnavailable = 68;
inline constexpr int kPermissionDenied = 70;
inline constexpr int kDiskNotReady = 71;
inline constexpr int kDiskMediaError = 72;
inline constexpr int kPathFileAccessError = 75;
inline constexpr int kPathNotFound = 76;
}  // namespace errors

// Where a call came from: the segment stands for the module, the offset for
// the source line of the call, so the address is the same from run to run.
struct CodeAddress {
  uint16_t segment;
  uint16_t offset;
};

class RuntimeError : public std::exception {
 public:
  RuntimeError(int number, const Module& module, CodeAddress address);

  int number() const { return number_; }
  const Module& module() const { return *module_; }
  CodeAddress address() const { return address_; }
  // The message text of the error number.
  const char* what() const noexcept override;

 private:
  int number_;
  const Module* module_;
  CodeAddress address_;
};

// Raises error `number` as called from `where` in the current module.
[[noreturn]] void raise(int number, std::source_location where = std::source_location::current());

}  // namespace runtime
